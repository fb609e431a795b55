// The computer preparation checklist: the memory row, the login row and the count.
#include "app/prep.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host/autostart.h"
#include "host/host_testing.h"
#include "node/conf.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const char* const kLoginWhat = "컴퓨터 켤 때 같이 켜기";
const char* const kMemoryWhat = "메모리 넉넉히 주기";
const char* const kNotTurnedOn = "이 컴퓨터에서는 못 켰습니다. 「이 컴퓨터 → 쉬운 설정」에서 다시 해 보십시오.";

class Prep : public testing::Test {
 protected:
  TempDir tmp_;
  // Members are built in declaration order, so tmp_ has to come first: node_ and the four guards
  // take their paths from it.
  fs::path node_ = tmp_ / "node";
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  EnvGuard xdg_env_{"XDG_CONFIG_HOME", (tmp_ / "xdg").string()};
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  EnvGuard agents_env_{"ZULTO_VEZAV_LAUNCHAGENTS", (tmp_ / "agents").string()};

  void SetUp() override {
    // The app folder names the node folder through vezav-datadir.txt. The fixed 8 GB total with no
    // free-memory reading keeps the rows independent of the machine that runs the tests.
    fs::create_directories(node_);
    write_file(tmp_ / "app" / "vezav-datadir.txt", node_.string());
    memory(8, std::nullopt);
  }
  // Empty functions replace the fakes, so their figures do not reach later tests in the same
  // process.
  void TearDown() override { conf::set_memory_probes_for_tests({}, {}); }
  // A nullopt stands for a figure that could not be read.
  void memory(std::optional<std::uint64_t> total_gb, std::optional<std::uint64_t> free_mb) {
    conf::set_memory_probes_for_tests([total_gb] { return total_gb; }, [free_mb] { return free_mb; });
  }
  void agent_present() { write_file(autostart::agent_path(), "<plist/>"); }
  // Dispatching by name sends the argument through the command's own type check. A refusal is
  // recorded as a failure and gives a null Json instead of reading a value that is not there.
  Json prepare(bool boost) {
    lib::Table table;
    prep::register_commands(table);
    const auto a = host_testing::dispatch(table, "pc_prepare", Json{{"boost", boost}});
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Json();
  }
};

TEST_F(Prep, without_boost_an_agent_already_there_is_the_only_row) {
  agent_present();
  Json want = Json::object();
  want["steps"] = Json::array({prep::step(kLoginWhat, true, "이미 켜져 있습니다.")});
  want["failed"] = 0;
  want["manual"] = "맥에는 검사 제외 설정이 없습니다. 이 항목은 건너뜁니다.";
  want["folder"] = node_.string();
  EXPECT_EQ(prepare(false).dump(), want.dump());
  // Without boost the memory row is left out and no vezav.conf is made. The agent's text must also
  // survive, since an agent already there is reported and not rewritten.
  EXPECT_FALSE(fs::exists(node_ / "vezav.conf"));
  EXPECT_EQ(read_file(autostart::agent_path()), "<plist/>");
}

TEST_F(Prep, boost_with_free_memory_sets_the_cache_and_turns_on_the_login_item) {
  // With 6000 MB free the row says 1500 MB, a quarter of it, and the same number has to reach
  // vezav.conf as dbcache.
  memory(16, 6000);
  const Json got = prepare(true);
  ASSERT_EQ(got["steps"].size(), 2u) << got.dump();
  EXPECT_EQ(got["steps"][0].dump(),
            prep::step(kMemoryWhat, true,
                       "이 컴퓨터 빈 메모리가 약 6000MB 라서 1500 MB 로 맞췄습니다. 노드를 껐다 켜야 적용됩니다.")
                .dump());
  EXPECT_EQ(got["steps"][1].dump(),
            prep::step(kLoginWhat, true, "이제 따로 실행 안 하셔도 됩니다 — 설정에서 끄실 수 있습니다.").dump());
  EXPECT_EQ(got["failed"], 0);
  EXPECT_EQ(read_file(node_ / "vezav.conf"), "dbcache=1500\n");
  EXPECT_TRUE(fs::is_regular_file(autostart::agent_path()));
}

TEST_F(Prep, boost_without_free_memory_says_so) {
  agent_present();
  const Json got = prepare(true);
  EXPECT_EQ(got["steps"][0].dump(),
            prep::step(kMemoryWhat, true, "빈 메모리를 못 읽어서 2048 MB 로 맞췄습니다. 노드를 껐다 켜야 적용됩니다.")
                .dump());
  EXPECT_EQ(got["failed"], 0);
}

TEST_F(Prep, failing_steps_become_rows_and_are_counted) {
  write_file(node_ / "vezav.conf", "server=1\n");
  // A folder under the temporary's name blocks the write of the new vezav.conf, whatever rights
  // the test runs with.
  fs::create_directories(node_ / "vezav.conf.tmp");
  // The first pass has an agent file, so the memory row fails alone and failed is 1. The second
  // puts a folder there and both rows fail, which gives 2.
  for (const bool agent_ok : {true, false}) {
    if (agent_ok)
      agent_present();
    else {
      fs::remove(autostart::agent_path());
      fs::create_directories(autostart::agent_path());  // a folder is no agent file
    }
    const Json got = prepare(true);
    ASSERT_EQ(got["steps"].size(), 2u);
    EXPECT_EQ(got["steps"][0]["ok"], false);
    EXPECT_TRUE(got["steps"][0]["say"].get<std::string>().starts_with("쓰지 못했습니다: ")) << got.dump();
    EXPECT_EQ(got["steps"][1]["ok"], agent_ok);
    EXPECT_EQ(got["failed"], agent_ok ? 1 : 2);
  }
  EXPECT_EQ(read_file(node_ / "vezav.conf"), "server=1\n");
}

TEST_F(Prep, an_agent_path_that_is_a_folder_counts_as_absent) {
  fs::create_directories(autostart::agent_path());
  const Json got = prepare(false);
  ASSERT_EQ(got["steps"].size(), 1u);
  EXPECT_EQ(got["steps"][0].dump(), prep::step(kLoginWhat, false, kNotTurnedOn).dump());
  EXPECT_EQ(got["failed"], 1);
}

TEST_F(Prep, the_command_wants_a_boolean_boost) {
  lib::Table table;
  prep::register_commands(table);
  // A missing boost is refused instead of defaulting to false, and the text "yes" is not
  // converted.
  EXPECT_FALSE(host_testing::dispatch(table, "pc_prepare", Json::object()));
  EXPECT_FALSE(host_testing::dispatch(table, "pc_prepare", Json{{"boost", "yes"}}));
}

}  // namespace
