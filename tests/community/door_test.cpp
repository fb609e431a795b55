// The door list as the desk and the set-up checklist read it.
#include "community/door.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

class DoorList : public ::testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

TEST_F(DoorList, a_missing_or_unusable_file_lists_no_doors) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
  } cases[] = {
      {"missing", nullptr},
      {"corrupt", R"({"doors":[{"id":"a")"},
      {"empty", ""},
      {"an array", R"([{"id":"a"}])"},
      {"doors not a list", R"({"doors":{"id":"a"}})"},
      {"no doors key", R"({"other":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(app_ / "doors.json");
    if (c.content) write_file(app_ / "doors.json", c.content);
    EXPECT_EQ(door::door_list().dump(), R"({"doors":[]})");
  }
}

TEST_F(DoorList, lists_each_door_without_its_password) {
  write_file(app_ / "doors.json", R"({"doors":[
    {"id":"front","name":"정문","ip":"192.168.0.10","gen":2,"channel":0,"seconds":5,"user":"admin","password":"s3cret-pw"},
    {"id":"back","name":"후문","ip":"192.168.0.11","gen":1,"channel":1,"seconds":3,"user":"admin","password":""},
    {"id":"old","name":"창고","ip":"192.168.0.12","gen":1,"channel":0,"seconds":3,"user":"admin"},
    "not a door",
    {"id":"odd","password":7,"protected":true,"warn":"x"}
  ]})");
  const Json list = door::door_list();
  const std::string warn(door::kNoPasswordWarning);
  ASSERT_EQ(list["doors"].size(), 4u);
  EXPECT_EQ(list["doors"][0].dump(),
            R"({"id":"front","name":"정문","ip":"192.168.0.10","gen":2,"channel":0,"seconds":5,"user":"admin",)"
            R"("protected":true,"warn":""})");
  EXPECT_EQ(list["doors"][1]["protected"], false);
  EXPECT_EQ(list["doors"][1]["warn"], warn);
  EXPECT_EQ(list["doors"][2]["protected"], false);
  EXPECT_EQ(list["doors"][2]["warn"], warn);
  // A stored "protected" cannot claim a password that is not there.
  EXPECT_EQ(list["doors"][3].dump(), R"({"id":"odd","protected":false,"warn":")" + warn + R"("})");
  for (const auto& d : list["doors"])
    EXPECT_FALSE(d.contains("password"));
  EXPECT_EQ(list.dump().find("s3cret-pw"), std::string::npos);
}

TEST_F(DoorList, the_command_answers_the_same_list) {
  write_file(app_ / "doors.json", R"({"doors":[{"id":"front","password":"pw"}]})");
  const auto answer = testing_support::command("door_list");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, door::door_list());
  EXPECT_EQ((*answer)["doors"][0]["protected"], true);
}

}  // namespace
