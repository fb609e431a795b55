// This computer's node identity: made once from the machine id and the home
// folder (checked against coreutils' sha256sum), read back from "node.json"
// whatever its shape, and made again with the same id when the file is lost or
// damaged.
#include "backup/recover.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace recover_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

std::string expected_id(const std::string& home) {
  std::string machine;
  if (std::ifstream in("/etc/machine-id"); in) std::getline(in, machine);
  const std::string seed = machine + "-" + home;
  const std::string command = "printf '%s' '" + seed + "' | sha256sum";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 128> out{};
  if (!pipe || fgets(out.data(), out.size(), pipe.get()) == nullptr) return {};
  return std::string(out.data(), 12);
}

class NodeIdentity : public testing::Test {
 protected:
  std::filesystem::path file() const { return root.path() / "app" / "node.json"; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  TempDir root;
  EnvGuard home{"HOME", root.path().string()};
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(NodeIdentity, is_made_once_and_read_back_from_its_file) {
  const Json made = recover::node_identity();
  const std::string id = expected_id(root.path().string());
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(made, Json({{"id", id}, {"name", ""}}));
  EXPECT_EQ(read(), made.dump(2));

  testing_support::write_file(file(), R"({"id":"abc","name":"계산대"})");
  EXPECT_EQ(recover::node_identity(), Json({{"id", "abc"}, {"name", "계산대"}}));
}

TEST_F(NodeIdentity, a_lost_or_damaged_file_gives_the_same_id_without_the_name) {
  const std::string id = recover::node_identity()["id"];
  for (const char* damaged : {"", "{\"id\":", "not json"}) {
    testing_support::write_file(file(), damaged);
    EXPECT_EQ(recover::node_identity(), Json({{"id", id}, {"name", ""}})) << damaged;
  }
  std::filesystem::remove(file());
  EXPECT_EQ(recover::node_identity(), Json({{"id", id}, {"name", ""}}));
}

TEST_F(NodeIdentity, any_json_in_the_file_is_the_identity) {
  testing_support::write_file(file(), "[1,2]");
  EXPECT_EQ(recover::node_identity(), Json::array({1, 2}));
  EXPECT_EQ(read(), "[1,2]");
}

TEST_F(NodeIdentity, renaming_trims_the_name_and_keeps_the_id) {
  const std::string id = recover::node_identity()["id"];
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {{"  계산대 1  ", "계산대 1"}, {"\t\n", ""}, {"\u3000창고\u3000", "창고"}, {"", ""}};
  for (const auto& c : cases) {
    const auto renamed = recover::node_rename(c.given);
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, Json({{"id", id}, {"name", c.stored}})) << c.given;
    EXPECT_EQ(Json::parse(read()), *renamed);
  }
  // A name the file lacks is added after what it has; any other key stays.
  testing_support::write_file(file(), R"({"extra":1,"id":"x"})");
  EXPECT_EQ(recover::node_rename("b").value(), Json({{"extra", 1}, {"id", "x"}, {"name", "b"}}));
  // An identity that is not an object is written back as it is.
  testing_support::write_file(file(), "[1,2]");
  EXPECT_EQ(recover::node_rename("b").value(), Json::array({1, 2}));
  EXPECT_EQ(Json::parse(read()), Json::array({1, 2}));
}

TEST_F(NodeIdentity, a_rename_that_cannot_be_saved_says_so_and_changes_nothing) {
  // Something that is no file stands where "node.json" goes: nothing can replace it.
  testing_support::write_file(file() / "kept", "kept");
  const auto renamed = recover::node_rename("뒤 계산대");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().rfind("저장하지 못했습니다: ", 0), 0u) << renamed.error();
  EXPECT_GT(renamed.error().size(), std::string("저장하지 못했습니다: ").size());
  EXPECT_EQ(testing_support::read_file(file() / "kept"), "kept");
}

}  // namespace
}  // namespace recover_test
