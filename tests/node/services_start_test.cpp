// The node and IPFS start and the service status against real processes: the
// stand-in ravend launched with "-daemon" (it logs its command line), small
// launcher scripts for the launcher's failures, and an IPFS API double.
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "node/open_shop.h"
#include "node/services.h"
#include "node/vezav.h"
#include "services_testing.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services_testing::IpfsApiDouble;
using services_testing::write_program;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kCatchingUp =
    "따라잡는 중입니다. 처음이면 며칠 걸릴 수 있습니다 — 남은 시간은 「이 컴퓨터 → RVN 노드」에서 보입니다";
const std::string kReindexing =
    "자산 색인을 만드느라 처음부터 다시 훑습니다 — 몇 시간 걸립니다. 그동안 주문 확인이 멈춥니다.";
const std::string kStartAlreadyRunning =
    "레이븐 코어가 이미 켜져 있습니다. 같은 지갑은 한 프로그램만 쓸 수 있습니다. 코어를 끄고 다시 눌러 "
    "주세요. "
    "돈은 그대로입니다.";

Json skipped(const std::string& what, const std::string& why) {
  return Json{{"what", what}, {"why", why}};
}

Json node_started(bool reindexing) {
  Json e = Json::object();
  e["what"] = "노드";
  e["note"] = reindexing ? kReindexing : kCatchingUp;
  e["reindexing"] = reindexing;
  return e;
}

Json report(Json started, Json skipped_parts) {
  Json r = Json::object();
  r["started"] = std::move(started);
  r["skipped"] = std::move(skipped_parts);
  return r;
}

lib::Answer command(const lib::Table& table, const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args), lib::Responder([done](lib::Answer a) {
                                         done->set_value(std::move(a));
                                       })}));
  return answer.get();
}

// A program folder on PATH, a node data folder the program points at, and no
// IPFS API unless a test puts one up.
class ServicesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    fs::create_directories(data_);
    fs::create_directories(bin_);
    write_file(app_ / "vezav-datadir.txt", data_.string());
    write_conf("");
    services::set_launch_wait_for_tests(50ms);
  }
  void TearDown() override {
    services_testing::stop_detached(data_);
    (void)services::services_stop();
    services::set_launch_wait_for_tests(2500ms);
    words_restore::RESCAN = false;
  }

  void install_standin() { fs::create_symlink(standin::program(), bin_ / "ravend"); }
  void write_conf(const std::string& extra) {
    write_file(data_ / "vezav.conf", "rpcport=" + std::to_string(port_) + "\n" + extra);
  }
  void put_marker(const std::string& name) { write_file(app_ / name, "1"); }
  bool has_marker(const std::string& name) const { return fs::exists(app_ / name); }

  static Json start(bool ipfs = false) { return rt::block(services::start_parts(ipfs)); }
  static Json status() { return rt::block(services::services_status()); }

  // The arguments the stand-in was last started with, as its log records them.
  std::string last_command_line() const {
    const std::string log = read_file(data_ / "debug.log");
    const std::string tag = "Command line: ";
    const auto at = log.rfind(tag);
    if (at == std::string::npos) return "";
    const auto from = at + tag.size();
    return log.substr(from, log.find('\n', from) - from);
  }
  std::string expected_line(const std::string& rebuild_switch) const {
    return "-datadir=" + data_.string() + " -server=1 " +
           (rebuild_switch.empty() ? "" : rebuild_switch + " ") + "-daemon";
  }
  // Makes the node's status probe fail while the node keeps running.
  void fail_status_probe() {
    standin::Client client(port_, read_file(data_ / ".cookie"));
    const Json fault = {
        {"method", "getblockchaininfo"}, {"mode", "error"}, {"times", 0}, {"message", "busy"}};
    ASSERT_EQ(client.post(standin::request_body("standin_fault", Json::array({fault}))).status, 200);
  }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path data_ = tmp_ / "node";
  fs::path bin_ = tmp_ / "bin";
  std::uint16_t port_ = standin::free_port();
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  EnvGuard path_env_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  EnvGuard ipfs_env_{"SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port())};
};

// ---------------------------------------------------------------------------
// Node start.

TEST_F(ServicesIntegration, a_fresh_folder_gets_a_detached_node_that_answers) {
  install_standin();
  EXPECT_EQ(start(), report(Json::array({node_started(false)}), Json::array()));
  EXPECT_EQ(last_command_line(), expected_line(""));

  const auto count = rt::block(vezav::call_rpc("getblockcount", Json::array()));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0);
  const Json now = status();
  EXPECT_EQ(now["node"]["running"], true);
  EXPECT_EQ(now["node"]["ours"], false) << "the node is never our child";
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":[]})"));
  EXPECT_FALSE(services_testing::lock_is_free(data_)) << "services_stop leaves the node running";
}

// The node is no child of ours: only its own stop ends it, and the stop
// answers once the folder is free for a restore to change its files.
TEST_F(ServicesIntegration, node_stop_ends_the_detached_node_and_waits_until_its_folder_is_free) {
  install_standin();
  ASSERT_EQ(start()["started"].size(), 1u);
  ASSERT_FALSE(services_testing::lock_is_free(data_));
  services::set_stop_pause_for_tests(50ms);
  const auto stopped = rt::block(services::node_stop());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, Json::parse(R"({"stopped":true,"was_running":true})"));
  EXPECT_TRUE(services_testing::lock_is_free(data_));
  EXPECT_FALSE(rt::block(vezav::call_rpc("getblockcount", Json::array())));
  // A node that is already off is stopped all the same.
  const auto again = rt::block(services::node_stop());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, Json::parse(R"({"stopped":true,"was_running":false})"));
  services::set_stop_pause_for_tests(500ms);
}

TEST_F(ServicesIntegration, open_shop_starts_what_the_mode_asks_and_reports_readiness) {
  install_standin();
  write_file(app_ / "mode.json", R"({"mode":"wallet"})");
  const Json r = rt::block(services::open_shop());
  // The wallet mode leaves IPFS out of the start altogether.
  EXPECT_EQ(r["services"], report(Json::array({node_started(false)}), Json::array())) << r.dump();
  // Node up and in step, phone link counted off: nowhere to order yet.
  EXPECT_EQ(r["health"]["node"], true) << r.dump();
  EXPECT_EQ(r["health"]["ipfs"], false);
  EXPECT_EQ(r["health"]["state"], "no_orders");
  EXPECT_EQ(r["health"]["phone"], false);
  EXPECT_EQ(r["health"]["tunnel"], false);
}

TEST_F(ServicesIntegration, a_running_node_is_skipped_and_keeps_the_markers) {
  install_standin();
  ASSERT_EQ(start()["started"].size(), 1u);
  put_marker("chainstate-heal");
  put_marker("words-reindex");
  EXPECT_EQ(start(), report(Json::array(), Json::array({skipped("노드", "이미 켜져 있습니다")})));
  EXPECT_TRUE(has_marker("chainstate-heal"));
  EXPECT_TRUE(has_marker("words-reindex"));
}

TEST_F(ServicesIntegration, a_missing_node_program_is_skipped_and_keeps_the_markers) {
  put_marker("chainstate-heal");
  EXPECT_EQ(start(), report(Json::array(), Json::array({skipped("노드", "설치되어 있지 않습니다")})));
  EXPECT_TRUE(has_marker("chainstate-heal"));
}

TEST_F(ServicesIntegration, a_words_restore_rescan_holds_the_node_but_not_ipfs) {
  install_standin();
  put_marker("words-reindex");
  words_restore::RESCAN = true;
  const Json r = start(true);
  ASSERT_EQ(r["skipped"].size(), 2u) << r;
  EXPECT_EQ(r["skipped"][0], skipped("노드", std::string(words_restore::kRescanHold)));
  EXPECT_EQ(r["skipped"][1], skipped("IPFS", "설치되어 있지 않습니다 — brew install ipfs"));
  EXPECT_TRUE(has_marker("words-reindex"));
  EXPECT_TRUE(services_testing::lock_is_free(data_)) << "no node was launched";
}

TEST_F(ServicesIntegration, a_second_node_on_the_folder_in_use_is_reported_as_already_running) {
  install_standin();
  ASSERT_EQ(start()["started"].size(), 1u);
  fail_status_probe();
  EXPECT_EQ(start(), report(Json::array(), Json::array({skipped("노드", kStartAlreadyRunning)})));
  standin::Client client(port_, read_file(data_ / ".cookie"));
  EXPECT_EQ(client.post(standin::request_body("getblockcount", Json::array())).status, 200)
      << "the first node is untouched";
}

TEST_F(ServicesIntegration, a_lock_complaint_in_the_new_log_overrides_a_launcher_that_succeeded) {
  write_program(bin_ / "ravend",
                "#!/bin/sh\n"
                "for a in \"$@\"; do case \"$a\" in -datadir=*) d=\"${a#-datadir=}\";; esac; done\n"
                "echo \"Cannot obtain a lock on data directory $d. Ravend is probably already running.\" "
                ">> \"$d/debug.log\"\n"
                "exit 0\n");
  EXPECT_EQ(start(), report(Json::array(), Json::array({skipped("노드", kStartAlreadyRunning)})));
}

TEST_F(ServicesIntegration, a_lock_complaint_from_before_the_launch_does_not_count) {
  install_standin();
  write_file(data_ / "debug.log", "Cannot obtain a lock on data directory " + data_.string() +
                                      ". Ravend is probably already running.\n");
  EXPECT_EQ(start(), report(Json::array({node_started(false)}), Json::array()));
}

TEST_F(ServicesIntegration, launcher_failures_are_explained_and_leave_the_repair_asked_for) {
  const struct {
    std::string script;
    std::string why;
  } cases[] = {
      {"echo '  Error: only on standard output  '\nexit 1\n",
       "노드가 켜지지 않았습니다: Error: only on standard output"},
      {"echo 'said on stdout'\necho 'Error: said on stderr' >&2\nexit 2\n",
       "노드가 켜지지 않았습니다: Error: said on stderr"},
      {"echo 'Error: bad Mnemonic: abandon ability able about' >&2\nexit 1\n",
       "노드가 켜지지 않았습니다. 복구 단어 설정 문제로 보입니다 — 내용은 보안을 위해 옮기지 않습니다."},
      {"exit 3\n", "노드가 켜지자마자 멈췄습니다. 레이븐 코어가 켜져 있는지 확인해 주세요."},
      {"kill -9 $$\n", "노드가 켜지자마자 멈췄습니다. 레이븐 코어가 켜져 있는지 확인해 주세요."},
  };
  for (const auto& c : cases) {
    write_program(bin_ / "ravend", "#!/bin/sh\n" + c.script);
    put_marker("chainstate-heal");
    const Json r = start();
    EXPECT_EQ(r, report(Json::array(), Json::array({skipped("노드", c.why)}))) << c.script;
    EXPECT_EQ(r.dump().find("abandon"), std::string::npos);
    EXPECT_TRUE(has_marker("chainstate-heal")) << "a failed launch repaired nothing: " << c.script;
  }
}

TEST_F(ServicesIntegration, the_real_node_refusing_its_settings_is_quoted) {
  install_standin();
  write_file(data_ / "vezav.conf", "rpcport=abc\n");
  EXPECT_EQ(start(),
            report(Json::array(), Json::array({skipped("노드",
                                                       "노드가 켜지지 않았습니다: Error: Invalid port "
                                                       "specified in -rpcport: 'abc'")})));
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> markers;
  std::string conf;
  std::optional<std::uintmax_t> first_block_file;
  std::string rebuild_switch;  // empty: none
  bool reindexing;
  std::vector<std::string> present_after;
  std::vector<std::string> absent_after;
};

class ServicesSwitchIntegration : public ServicesIntegration,
                                  public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ServicesSwitchIntegration, markers_and_index_wishes_choose_one_rebuild_switch) {
  const SwitchCase& c = GetParam();
  install_standin();
  for (const auto& m : c.markers)
    put_marker(m);
  write_conf(c.conf);
  if (c.first_block_file) {
    write_file(data_ / "blocks" / "blk00000.dat", "");
    fs::resize_file(data_ / "blocks" / "blk00000.dat", *c.first_block_file);
  }

  EXPECT_EQ(start(), report(Json::array({node_started(c.reindexing)}), Json::array()));
  EXPECT_EQ(last_command_line(), expected_line(c.rebuild_switch));
  for (const auto& m : c.present_after)
    EXPECT_TRUE(has_marker(m)) << m;
  for (const auto& m : c.absent_after)
    EXPECT_FALSE(has_marker(m)) << m;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ServicesSwitchIntegration,
    ::testing::Values(
        SwitchCase{"nothing_asked", {}, "", std::nullopt, "", false, {}, {}},
        SwitchCase{"heal_wins_and_both_markers_go",
                   {"chainstate-heal", "words-reindex"},
                   "",
                   std::nullopt,
                   "-reindex-chainstate",
                   false,
                   {},
                   {"chainstate-heal", "words-reindex"}},
        SwitchCase{"words_restore_rebuilds",
                   {"words-reindex"},
                   "",
                   std::nullopt,
                   "-reindex",
                   false,
                   {},
                   {"words-reindex"}},
        // The rebuild is launched, not finished: the index is not counted as built
        // until the reindex check sees the node caught up with it.
        SwitchCase{"armed_with_one_index_still_unbuilt",
                   {"reindex-armed", "reindexed-addressindex"},
                   "assetindex=1\naddressindex=1\n",
                   std::nullopt,
                   "-reindex",
                   true,
                   {"reindex-armed", "reindex-launched", "reindexed-addressindex"},
                   {"reindexed-assetindex"}},
        // A start while that rebuild still runs leaves the node to carry on.
        SwitchCase{"armed_with_the_rebuild_already_launched",
                   {"reindex-armed", "reindex-launched"},
                   "assetindex=1\naddressindex=1\n",
                   std::nullopt,
                   "",
                   false,
                   {"reindex-armed", "reindex-launched"},
                   {"reindexed-assetindex", "reindexed-addressindex"}},
        SwitchCase{"heal_while_armed_still_counts_as_the_rebuild",
                   {"reindex-armed", "chainstate-heal"},
                   "assetindex=1\n",
                   std::nullopt,
                   "-reindex-chainstate",
                   true,
                   {"reindex-launched"},
                   {"chainstate-heal", "reindexed-assetindex", "reindexed-addressindex"}},
        SwitchCase{"armed_with_every_wished_index_built",
                   {"reindex-armed", "reindexed-assetindex"},
                   "assetindex=1\n",
                   std::nullopt,
                   "",
                   false,
                   {"reindex-armed"},
                   {"reindexed-addressindex"}},
        SwitchCase{"index_wished_on_an_almost_empty_chain",
                   {},
                   "assetindex=1\n",
                   500'000,
                   "-reindex",
                   false,
                   {},
                   {"reindexed-assetindex"}},
        SwitchCase{"index_wished_on_a_real_chain", {}, "addressindex=1\n", 1'000'000, "", false, {}, {}},
        SwitchCase{"index_wished_without_blocks", {}, "assetindex=1\n", std::nullopt, "", false, {}, {}},
        SwitchCase{
            "index_spelled_with_spaces_is_no_wish", {}, "assetindex = 1\n", 500'000, "", false, {}, {}}),
    [](const ::testing::TestParamInfo<SwitchCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// IPFS start and the stops.

TEST_F(ServicesIntegration, ipfs_runs_as_our_child_until_services_stop) {
  write_program(bin_ / "ipfs", "#!/bin/sh\necho \"$@\" > \"$0.args\"\nexec sleep 60\n");
  const Json r = start(true);
  EXPECT_EQ(r, report(Json::array({Json{{"what", "IPFS"}, {"note", ""}}}),
                      Json::array({skipped("노드", "설치되어 있지 않습니다")})));
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       read_file(bin_ / "ipfs.args").empty() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(bin_ / "ipfs.args"), "daemon --migrate=true\n");
  EXPECT_EQ(status()["ipfs"]["ours"], true);

  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":["ipfs"]})"));
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":[]})"));
  EXPECT_EQ(status()["ipfs"]["ours"], false);
}

TEST_F(ServicesIntegration, an_answering_ipfs_is_skipped_and_a_missing_one_says_how_to_install) {
  EXPECT_EQ(start(true)["skipped"][1], skipped("IPFS", "설치되어 있지 않습니다 — brew install ipfs"));

  write_program(bin_ / "ipfs", "#!/bin/sh\nexec sleep 60\n");
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  EXPECT_EQ(start(true)["skipped"][1], skipped("IPFS", "이미 켜져 있습니다"));
  EXPECT_EQ(services::services_stop(), Json::parse(R"({"stopped":[]})"));
}

TEST_F(ServicesIntegration, services_start_leaves_ipfs_out_only_for_node) {
  lib::Table table;
  services::register_commands(table);
  const struct {
    Json args;
    std::size_t parts;
  } cases[] = {
      {Json{{"only", " node "}}, 1},
      {Json{{"only", "ipfs"}}, 2},
      {Json{{"only", nullptr}}, 2},
      {Json::object(), 2},
  };
  for (const auto& c : cases) {
    const auto answer = command(table, "services_start", c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["skipped"].size(), c.parts) << c.args;
    EXPECT_EQ((*answer)["skipped"][0]["what"], "노드");
  }
  EXPECT_EQ(start(false)["skipped"].size(), 1u) << "not wanted: no IPFS entry at all";
}

// ---------------------------------------------------------------------------
// Status.

TEST_F(ServicesIntegration, status_with_nothing_installed_or_running) {
  lib::Table table;
  services::register_commands(table);
  const auto answer = command(table, "services_status", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  const fs::path home = tmp_ / "home";
  Json node = Json::object();
  node["running"] = false;
  node["installed"] = false;
  node["path"] = nullptr;
  node["ours"] = false;
  node["install"] = "레이븐 노드를 설치해 주세요. 애플 실리콘 맥은 공식 배포가 없어 아직 같이 넣지 못합니다.";
  node["looked"] = Json::array({"/opt/homebrew/bin/ravend", "/usr/local/bin/ravend",
                                (home / "RavencoinBuilds-4.8.0/macos-arm64/ravend").string(),
                                "/Applications/Dirad-Qt.app/Contents/MacOS/ravend",
                                (home / "Applications/Dirad-Qt.app/Contents/MacOS/ravend").string(),
                                (home / ".local/bin/ravend").string()});
  Json ipfs = Json::object();
  ipfs["running"] = false;
  ipfs["installed"] = false;
  ipfs["path"] = nullptr;
  ipfs["ours"] = false;
  ipfs["install"] =
      "IPFS 파일창고가 없습니다. Sablewick Desktop 을 다시 받아 설치하시면 같이 들어옵니다. (직접 깔려면 "
      "brew "
      "install ipfs)";
  Json expected = Json::object();
  expected["node"] = node;
  expected["ipfs"] = ipfs;
  EXPECT_EQ(answer->dump(), expected.dump()) << "members and their order";
}

TEST_F(ServicesIntegration, status_shows_a_running_node_and_where_it_was_found) {
  install_standin();
  ASSERT_EQ(start()["started"].size(), 1u);
  const Json s = status();
  EXPECT_EQ(s["node"]["running"], true);
  EXPECT_EQ(s["node"]["installed"], true);
  EXPECT_EQ(s["node"]["path"], (bin_ / "ravend").string());
  fail_status_probe();
  EXPECT_EQ(status()["node"]["running"], false);
}

TEST_F(ServicesIntegration, ipfs_counts_as_running_only_for_a_2xx_answer_to_its_id_call) {
  const struct {
    int status;
    bool running;
  } cases[] = {{200, true}, {204, true}, {500, false}, {404, false}, {301, false}};
  for (const auto& c : cases) {
    IpfsApiDouble api(c.status);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(status()["ipfs"]["running"], c.running) << c.status;
    EXPECT_EQ(api.requests(), std::vector<std::string>{"POST /api/v0/id"});
  }
}

TEST_F(ServicesIntegration, a_silent_ipfs_counts_as_not_running_after_4_seconds) {
  IpfsApiDouble api(200, /*silent=*/true);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(status()["ipfs"]["running"], false);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 60s);  // the double stays silent for as long as we wait
}

}  // namespace
