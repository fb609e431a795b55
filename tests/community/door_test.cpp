// The door store: the list as the desk and the set-up checklist read it, saving
// and removing doors, the log of openings and the Digest answer.
#include "community/door.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Each test gets a fresh fixture, and so an empty directory that ZULTO_VEZAV_HOME points the store
// at. Members are built in declaration order, so app_ has to stay above home_, whose initializer
// reads app_.path(). They are destroyed in reverse, so the guard goes before the directory it
// names.
class DoorList : public ::testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

// Listing folds six different states of the file into one answer, so a caller cannot tell from the
// list alone whether the file was absent or broken. Saving and removing do make that difference;
// the DoorSave tests cover it.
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
    // The "missing" row depends on this. remove() on a path that does not exist just returns
    // false, so the first pass is fine too, and no row sees the file of the row before it.
    std::filesystem::remove(app_ / "doors.json");
    if (c.content) write_file(app_ / "doors.json", c.content);
    // Comparing the text pins the shape as well: the doors key is there and holds an empty array,
    // not null.
    EXPECT_EQ(door::door_list().dump(), R"({"doors":[]})");
  }
}

// Five elements go in and four doors come out: the plain string is skipped, while an object that
// lacks most fields is kept. That is why index 3 below is "odd", the fifth element of the file.
TEST_F(DoorList, lists_each_door_without_its_password) {
  // The entries cover four states of a password: a text, an empty text, no key at all and a
  // number. Only the first counts as protected.
  write_file(app_ / "doors.json", R"({"doors":[
    {"id":"front","name":"정문","ip":"192.168.0.10","gen":2,"channel":0,"seconds":5,"user":"admin","password":"s3cret-pw"},
    {"id":"back","name":"후문","ip":"192.168.0.11","gen":1,"channel":1,"seconds":3,"user":"admin","password":""},
    {"id":"old","name":"창고","ip":"192.168.0.12","gen":1,"channel":0,"seconds":3,"user":"admin"},
    "not a door",
    {"id":"odd","password":7,"protected":true,"warn":"x"}
  ]})");
  const Json list = door::door_list();
  const std::string warn(door::kNoPasswordWarning);
  // A shorter list has to stop the test here, because the lines below index up to 3.
  ASSERT_EQ(list["doors"].size(), 4u);
  // The text comparison fixes the key order too: stored fields keep their file order, the password
  // is gone, and protected and warn come last.
  EXPECT_EQ(
      list["doors"][0].dump(),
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
  // Searching the whole answer also catches a password that was copied under another key or into a
  // warning.
  EXPECT_EQ(list.dump().find("s3cret-pw"), std::string::npos);
}

// The command has to add nothing of its own to the list, so its answer is compared with a direct
// call on the same file.
TEST_F(DoorList, the_command_answers_the_same_list) {
  write_file(app_ / "doors.json", R"({"doors":[{"id":"front","password":"pw"}]})");
  const auto answer = testing_support::command("door_list");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, door::door_list());
  // The equality above would also hold for two empty lists; this shows that the stored door was
  // really read.
  EXPECT_EQ((*answer)["doors"][0]["protected"], true);
}

// --- Saving and removing doors ---------------------------------------------------

using door::DoorFields;

// Builds a door that door_save accepts whenever the address is good: gen 2 and 5 seconds are both
// within the rules. A test then changes just the fields it is about, so a refusal can be traced to
// them.
DoorFields fields(std::string id, std::string ip) {
  DoorFields f;
  f.id = std::move(id);
  // Read from f.id, because the parameter id has already been moved from.
  f.name = f.id;
  f.ip = std::move(ip);
  f.gen = 2;
  f.channel = 0;
  f.seconds = 5;
  f.user = "admin";
  f.password = "pw";
  return f;
}

// Reduces an answer to its ids in list order. A door whose id is absent or not text becomes "?",
// so it still takes up its place and the count stays right.
std::vector<std::string> ids_of(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& d : answer["doors"])
    out.push_back(d.contains("id") && d["id"].is_string() ? d["id"].get<std::string>() : "?");
  return out;
}

// Finds the files that damaged data was moved to. Only the prefix is matched, so tests do not
// depend on what follows ".damaged-". Directory order is unspecified, so callers take element 0
// only after checking that there is exactly one.
std::vector<std::filesystem::path> set_aside(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(name + ".damaged-")) out.push_back(e.path());
  return out;
}

// The same setup as DoorList, and the same rule that app_ comes before home_. Tests that save
// twice build on the file left by their own earlier call, never on that of another test.
class DoorSave : public ::testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
};

// The rows show the order of the checks: address, then seconds, then gen. The first row breaks all
// three rules and gets only the address sentence; with the address mended, 0 and 31 seconds are
// reported although gen is still 9. The last two rows reach the gen check with 30 and 1 seconds,
// so both ends of the range are allowed.
TEST_F(DoorSave, refuses_bad_fields_in_order_and_writes_nothing) {
  const struct {
    const char* ip;
    std::uint32_t seconds;
    std::uint8_t gen;
    const char* refusal;
  } cases[] = {
      {"  ", 0, 9, "셸리 주소가 필요합니다. 셸리 앱에서 IP를 확인하세요."},
      {"192.168.0.51", 0, 9, "열려 있을 시간이 0초면 문이 안 열립니다."},
      {"192.168.0.51", 31, 9, "30초까지만 됩니다. 그보다 길면 문이 아니라 열린 출입구입니다."},
      {"192.168.0.51", 30, 0, "셸리 세대는 1 또는 2입니다."},
      {"192.168.0.51", 1, 3, "셸리 세대는 1 또는 2입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto f = fields("front", c.ip);
    f.seconds = c.seconds;
    f.gen = c.gen;
    const auto saved = door::door_save(f);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.refusal);
    // No file existed when the test began, so finding one after any row would mean that a refused
    // door had been written.
    EXPECT_FALSE(std::filesystem::exists(app_ / "doors.json"));
  }
}

// Outer spaces are trimmed, but a space before the port is refused. An IPv6 address needs its
// brackets, since without them its colons cannot be told from the one before a port. Ports 0 and
// 65536 are refused, and so is a colon with nothing after it.
TEST_F(DoorSave, takes_only_a_host_and_a_port_as_the_relay_address) {
  const struct {
    const char* typed;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"192.168.0.51", "192.168.0.51"},
      {"  192.168.0.51:8080 ", "192.168.0.51:8080"},
      {"shelly-front.local", "shelly-front.local"},
      {"[fe80::1]:80", "[fe80::1]:80"},
      {"[::1]", "[::1]"},
      {"192.168.0.51/rpc/Shelly.Reboot?", nullptr},
      {"http://192.168.0.51", nullptr},
      {"evil.example@192.168.0.51", nullptr},
      {"192.168.0.51?turn=off", nullptr},
      {"192.168.0.51#x", nullptr},
      {"192.168.0.51:0", nullptr},
      {"192.168.0.51:65536", nullptr},
      {"192.168.0.51:", nullptr},
      {"192.168.0.51 :80", nullptr},
      {"host\r\nX-Evil: 1", nullptr},
      {"fe80::1", nullptr},
      {"[fe80::1", nullptr},
      {"[fe80::1]x", nullptr},
      {"..", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The rows share one id, so each accepted door replaces the one before it. The list never
    // grows past one, and index 0 below is the row just saved.
    const auto saved = door::door_save(fields("front", c.typed));
    if (c.stored) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ((*saved)["doors"][0]["ip"], c.stored);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(),
                "셸리 주소는 192.168.0.51 또는 192.168.0.51:8080 처럼 주소와 포트만 적어 주세요.");
    }
  }
}

// The input mixes values that are tidied with values that must not be touched: the name loses its
// outer spaces and a blank user becomes "admin", while the password keeps its spaces.
TEST_F(DoorSave, stores_the_door_in_key_order_owner_only) {
  DoorFields f = fields("정문", "192.168.0.51");
  f.name = "  정문 ";
  f.gen = 1;
  // Fits in 32 unsigned bits but is above 2,147,483,647, so a signed 32-bit step on the way to the
  // file would turn it negative.
  f.channel = 4'000'000'000u;
  f.seconds = 30;
  f.user = "   ";
  f.password = " pw with spaces ";
  const auto saved = door::door_save(f);
  ASSERT_TRUE(saved) << saved.error();

  const std::string text = testing_support::read_file(app_ / "doors.json");
  // The file holds passwords as plain text, so nobody but its owner may read it.
  EXPECT_EQ(testing_support::mode_of(app_ / "doors.json"), 0600u);
  // Saving goes through this temporary name, and a successful save must not leave it behind.
  EXPECT_FALSE(std::filesystem::exists(app_ / "doors.json.tmp"));
  const Json stored = Json::parse(text);
  // Parsing the file and writing it again with an indent of two has to give the same text.
  // Newlines at the end are cut off first, so a final newline is allowed but not required.
  EXPECT_EQ(stored.dump(2), text.substr(0, text.find_last_not_of('\n') + 1));  // two-space indent
  EXPECT_EQ(stored["doors"][0].dump(),
            R"({"id":"정문","name":"정문","ip":"192.168.0.51","gen":1,"channel":4000000000,"seconds":30,)"
            R"("user":"admin","password":" pw with spaces "})");
  // The answer is the listed door: no password, protected by the one it has.
  EXPECT_FALSE((*saved)["doors"][0].contains("password"));
  EXPECT_EQ((*saved)["doors"][0]["protected"], true);
  EXPECT_EQ((*saved)["doors"][0]["warn"], "");
}

// Only an empty password counts as none. It is not trimmed before that check, unlike the name and
// the user, so a single space still protects the door.
TEST_F(DoorSave, a_password_of_one_space_counts_as_set) {
  DoorFields f = fields("front", "192.168.0.51");
  f.password = " ";
  ASSERT_TRUE(door::door_save(f));
  f = fields("back", "192.168.0.52");
  f.password = "";
  const auto saved = door::door_save(f);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["doors"][0]["protected"], true);
  EXPECT_EQ((*saved)["doors"][0]["warn"], "");
  EXPECT_EQ((*saved)["doors"][1]["protected"], false);
  // The sentence is spelled out here, while DoorList compares with door::kNoPasswordWarning. A
  // change to the constant therefore shows up in this test.
  EXPECT_EQ(
      (*saved)["doors"][1]["warn"],
      "비밀번호가 없습니다 — 같은 와이파이에 있는 누구나 이 문을 열 수 있습니다. 셸리 앱에서 비밀번호를 "
      "걸고 여기에도 넣으세요.");
}

// A known id is taken out and the new door appended, rather than edited in place: front, back,
// then front again gives back, front. Code that relies on positions has to allow for this.
TEST_F(DoorSave, saving_an_id_again_replaces_it_at_the_end) {
  ASSERT_TRUE(door::door_save(fields("front", "192.168.0.51")));
  ASSERT_TRUE(door::door_save(fields("back", "192.168.0.52")));
  auto again = fields("front", "192.168.0.53");
  const auto saved = door::door_save(again);
  ASSERT_TRUE(saved);
  EXPECT_EQ(ids_of(*saved), (std::vector<std::string>{"back", "front"}));
  EXPECT_EQ((*saved)["doors"][1]["ip"], "192.168.0.53");
  // The answer of a save equals a fresh read of the file, so a caller may use it without listing
  // again.
  EXPECT_EQ(door::door_list(), *saved);
}

TEST_F(DoorSave, removing_drops_every_door_of_the_id_and_nothing_else) {
  // Two doors share the id "a", and one has a number as its id. Both copies of "a" go, while the
  // numbered one stays and shows up as "?".
  write_file(app_ / "doors.json", R"({"doors":[{"id":"a"},{"id":"b","password":"x"},{"id":"a"},{"id":7}]})");
  const auto removed = door::door_remove("a");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(ids_of(*removed), (std::vector<std::string>{"b", "?"}));
  // Read after the first removal, which may have laid out the handwritten file anew; only the
  // second call is meant to leave the bytes alone.
  const auto before = testing_support::read_file(app_ / "doors.json");
  // Removing an unknown id is a success that answers with the unchanged list, not an error.
  const auto none = door::door_remove("nobody");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, *removed);
  EXPECT_EQ(testing_support::read_file(app_ / "doors.json"), before);
}

// Listing treats such a file as empty, but a change may not, or the next write would replace what
// could still be recovered. The file is renamed with its content intact, and the caller is told to
// save again.
TEST_F(DoorSave, a_damaged_file_is_moved_aside_and_the_change_refused) {
  const char* damaged[] = {R"({"doors":[{"id":"front","password":"pw")", R"([{"id":"front"}])",
                           R"({"doors":{}})", ""};
  int round = 0;
  for (const char* content : damaged) {
    SCOPED_TRACE(content);
    // Clears the file moved aside in the round before, so the one counted below belongs to this
    // round. The list is complete before the loop starts, so nothing is deleted during a directory
    // walk.
    for (auto& aside : set_aside(app_.path(), "doors.json"))
      std::filesystem::remove(aside);
    write_file(app_ / "doors.json", content);
    // Rounds 0 and 2 save, rounds 1 and 3 remove. The cut-off text and the doors object thus meet
    // door_save, and the bare array and the empty file meet door_remove; both must refuse alike.
    const auto saved =
        (round++ % 2 == 0) ? door::door_save(fields("back", "192.168.0.52")) : door::door_remove("x");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "문 설정 파일이 손상되어 옆에 옮겨 두었습니다. 문을 다시 저장해 주세요.");
    EXPECT_FALSE(std::filesystem::exists(app_ / "doors.json"));
    const auto aside = set_aside(app_.path(), "doors.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing_support::read_file(aside[0]), content);
  }
  // With the damaged file out of the way, the next save starts a new list.
  const auto saved = door::door_save(fields("back", "192.168.0.52"));
  ASSERT_TRUE(saved) << saved.error();
  // Only the new door is listed: nothing from the files moved aside is merged back in.
  EXPECT_EQ(ids_of(*saved), (std::vector<std::string>{"back"}));
}

TEST_F(DoorSave, a_failed_write_keeps_the_old_file_and_says_why) {
  ASSERT_TRUE(door::door_save(fields("front", "192.168.0.51")));
  const auto before = testing_support::read_file(app_ / "doors.json");
  // A folder where the temporary must go makes the write fail.
  std::filesystem::create_directory(app_ / "doors.json.tmp");
  // With a file inside it, the folder cannot be cleared away by a plain remove, so the temporary's
  // path stays blocked.
  write_file(app_ / "doors.json.tmp" / "x", "x");
  const auto saved = door::door_save(fields("back", "192.168.0.52"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("저장하지 못했습니다: ")) << saved.error();
  // Longer than the fixed opening, so an actual reason follows it.
  EXPECT_GT(saved.error().size(), std::string("저장하지 못했습니다: ").size());
  EXPECT_EQ(testing_support::read_file(app_ / "doors.json"), before);
}

// A save reads the list, changes it and writes it back. If two saves read the same list, the later
// write would drop the other's door, so the whole sequence has to be serialised.
TEST_F(DoorSave, saves_at_the_same_moment_lose_no_door) {
  constexpr int kThreads = 8, kEach = 4;
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while the threads run. kEach needs no
  // capture, being a constexpr whose value is all that is used.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        (void)door::door_save(fields("door-" + std::to_string(t) + "-" + std::to_string(i), "192.168.0.51"));
    });
  for (auto& th : threads)
    th.join();
  // 8 threads with 4 doors each make 32 different ids. The results of the saves are dropped above,
  // so a save that failed would also show up here, as a lower count.
  EXPECT_EQ(door::door_list()["doors"].size(), static_cast<std::size_t>(kThreads * kEach));
}

// The id must match exactly: another case, a shorter text and a trailing space all miss. Of two
// equal ids the first wins, so "pw1" comes back. Unlike the list, this answer carries the
// password.
TEST_F(DoorSave, find_gives_the_first_door_of_the_id_with_its_password) {
  write_file(
      app_ / "doors.json",
      R"({"doors":[{"id":"Front","password":"other"},{"id":"front","password":"pw1"},{"id":"front","password":"pw2"}]})");
  const auto found = door::find("front");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["password"], "pw1");
  for (const char* id : {"fron", "front ", ""}) {
    const auto missing = door::find(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "없는 문입니다.");
  }
  write_file(app_ / "doors.json", "not json");
  // An unusable file reads as having no doors, so the caller gets the same sentence as for an
  // unknown id.
  EXPECT_EQ(door::find("front").error(), "없는 문입니다.");
}

TEST_F(DoorSave, the_commands_read_their_arguments) {
  const auto saved = testing_support::command("door_save", Json{{"id", "front"},
                                                                {"name", "정문"},
                                                                {"ip", "192.168.0.51"},
                                                                {"gen", 1},
                                                                {"channel", 0},
                                                                {"seconds", 5},
                                                                {"user", ""},
                                                                {"password", "pw"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ids_of(*saved), (std::vector<std::string>{"front"}));
  // 256 is one more than 8 bits can hold and would wrap to 0. The test asks only for a refusal,
  // not for a particular sentence.
  const auto refused = testing_support::command("door_save", Json{{"id", "x"},
                                                                  {"name", ""},
                                                                  {"ip", "1.2.3.4"},
                                                                  {"gen", 256},
                                                                  {"channel", 0},
                                                                  {"seconds", 5},
                                                                  {"user", ""},
                                                                  {"password", ""}});
  EXPECT_FALSE(refused);
  const auto removed = testing_support::command("door_remove", Json{{"id", "front"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["doors"].size(), 0u);
  const auto log = testing_support::command("door_log");
  ASSERT_TRUE(log) << log.error();
  // Saving and removing doors leave no entry in the log; with nothing logged the answer is an
  // empty list, not an error.
  EXPECT_EQ(log->dump(), R"({"log":[]})");
}

// --- The log ---------------------------------------------------------------------

class DoorLog : public ::testing::Test {
 protected:
  // Declared before home_, which reads its path while being built.
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};

  // A sample entry in which "at" serves as the mark that tests recognise it by. The default asset
  // is the member that the forgetting tests remove.
  static Json entry(int at, const std::string& asset = "GYM/M#GM7C") {
    return Json{{"at", at}, {"asset", asset}, {"door", "정문"}, {"opened", true}, {"why", ""}};
  }
};

// Two kinds of entry are stored as given: one with an asset, and one without it but with "by" and
// "reason". Neither is filled up with the keys of the other.
TEST_F(DoorLog, appends_compactly_owner_only_and_answers_as_stored) {
  door::log_open(entry(1));
  door::log_open(
      Json{{"at", 2}, {"door", ""}, {"opened", false}, {"why", "x"}, {"by", "사장"}, {"reason", "r"}});
  const std::string text = testing_support::read_file(app_ / "door-log.json");
  EXPECT_EQ(text, R"({"log":[{"at":1,"asset":"GYM/M#GM7C","door":"정문","opened":true,"why":""},)"
                  R"({"at":2,"door":"","opened":false,"why":"x","by":"사장","reason":"r"}]})");
  EXPECT_EQ(testing_support::mode_of(app_ / "door-log.json"), 0600u);
  // The file is already in the form of the answer, with the same key order, no spaces and no final
  // newline.
  EXPECT_EQ(door::door_log().dump(), text);
}

TEST_F(DoorLog, keeps_the_newest_2000_entries) {
  Json log = Json::array();
  for (int i = 1; i <= 2000; ++i)
    log.push_back(entry(i));
  // Writes a full log in one go. The entry appended next is number 2001, so the oldest one, at 1,
  // has to leave and the list begins at 2.
  write_file(app_ / "door-log.json", Json{{"log", log}}.dump());
  door::log_open(entry(2001));
  const Json stored = door::door_log()["log"];
  ASSERT_EQ(stored.size(), 2000u);
  EXPECT_EQ(stored.front()["at"], 2);
  EXPECT_EQ(stored.back()["at"], 2001);
}

// In contrast to the doors, a damaged log does not block the new entry. The old content is kept
// under another name, and the entry becomes the first of a new log.
TEST_F(DoorLog, a_damaged_log_is_moved_aside_and_a_new_one_started) {
  for (const char* content : {R"({"log":[{"at":1)", R"({"entries":[]})", R"([1,2])"}) {
    SCOPED_TRACE(content);
    for (auto& aside : set_aside(app_.path(), "door-log.json"))
      std::filesystem::remove(aside);
    write_file(app_ / "door-log.json", content);
    EXPECT_EQ(door::door_log().dump(), R"({"log":[]})");
    door::log_open(entry(5));
    // Exactly the new entry: nothing of the damaged content is carried over, not even from the row
    // whose list was only cut short.
    EXPECT_EQ(door::door_log()["log"], Json::array({entry(5)}));
    const auto aside = set_aside(app_.path(), "door-log.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing_support::read_file(aside[0]), content);
  }
}

TEST_F(DoorLog, openings_at_the_same_moment_lose_no_entry) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Thread 3 logs 3000 to 3024, so no two entries are equal. The total of 200 stays far below
      // the limit of 2000, so trimming cannot be mistaken for a lost entry.
      for (int i = 0; i < kEach; ++i)
        door::log_open(entry(t * 1000 + i));
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(door::door_log()["log"].size(), static_cast<std::size_t>(kThreads * kEach));
}

// Entries are matched by the exact text of their asset. Of the five logged, 1 and 5 go; 3 has no
// asset at all and 4 is spelled in small letters, so both stay, in their old order.
TEST_F(DoorLog, forgetting_a_member_drops_only_its_entries) {
  // With no log there is nothing to forget, which counts as success and must not create the file.
  EXPECT_TRUE(door::forget_member("GYM/M#GM7C"));  // no log yet
  EXPECT_FALSE(std::filesystem::exists(app_ / "door-log.json"));
  door::log_open(entry(1, "GYM/M#GM7C"));
  door::log_open(entry(2, "GYM/M#AAAA"));
  door::log_open(
      Json{{"at", 3}, {"door", "정문"}, {"opened", true}, {"why", ""}, {"by", "사장"}, {"reason", "r"}});
  door::log_open(entry(4, "gym/m#gm7c"));
  door::log_open(entry(5, "GYM/M#GM7C"));
  ASSERT_TRUE(door::forget_member("GYM/M#GM7C"));
  const Json log = door::door_log();
  std::vector<int> left;
  for (const auto& e : log["log"])
    left.push_back(e["at"].get<int>());
  EXPECT_EQ(left, (std::vector<int>{2, 3, 4}));
  // Forgetting rewrites the file, and the new one has to be as private as the one that log_open
  // makes.
  EXPECT_EQ(testing_support::mode_of(app_ / "door-log.json"), 0600u);
}

// Success here would claim that the member's entries are gone, which cannot be known for a log
// that does not parse. So the caller gets an error, and the content survives in the file moved
// aside.
TEST_F(DoorLog, forgetting_in_a_damaged_log_says_so_and_keeps_it_aside) {
  write_file(app_ / "door-log.json", R"({"log":[{"asset":"GYM/M#GM7C")");
  const auto forgot = door::forget_member("GYM/M#GM7C");
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error(), "출입 기록 파일을 읽지 못했습니다.");
  EXPECT_EQ(set_aside(app_.path(), "door-log.json").size(), 1u);
}

// --- Digest ----------------------------------------------------------------------

TEST(DoorDigest, sha256_hex_matches_the_oracle) {
  // Covers empty input, plain ASCII, multi-byte UTF-8 and 200 bytes, which is more than the 64
  // that SHA-256 takes in one block.
  const std::vector<std::string> texts = {"", "abc", "admin:shellyplus1-a8032ab1c2d3:비밀번호",
                                          std::string(200, 'x')};
  const Json oracle = oracle::run("http_digest.mjs", Json{{"texts", texts}});
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(door::sha256_hex(texts[i]), oracle["sha256"][i].get<std::string>()) << texts[i];
}

TEST(DoorDigest, answers_the_challenge_as_the_template_says_and_the_oracle_agrees) {
  // A null realm marks a challenge that must give no header. Empty values are not the same as
  // absent ones: realm="" and nonce="" still get an answer, while a challenge that lacks either
  // name does not. A value ends at a comma even inside quotes, so "front,back" is read as front.
  const struct {
    const char* name;
    const char* challenge;
    const char* realm;  // nullptr: no header
    const char* nonce;
  } cases[] = {
      {"quoted",
       R"(Digest qop="auth", realm="shellyplus1-a8032ab1c2d3", nonce="6772fa1b", algorithm=SHA-256)",
       "shellyplus1-a8032ab1c2d3", "6772fa1b"},
      {"bare nonce",
       R"(Digest qop="auth", realm="shellyplus1-a8032ab1c2d3", nonce=6772fa1b, algorithm=SHA-256)",
       "shellyplus1-a8032ab1c2d3", "6772fa1b"},
      {"bare at the end", R"(Digest realm=door,nonce=abc)", "door", "abc"},
      {"realm cut at a comma", R"(Digest realm="front,back", nonce="n1")", "front", "n1"},
      {"empty values", R"(Digest realm="", nonce="")", "", ""},
      {"no nonce", R"(Digest qop="auth", realm="shellyplus1-a8032ab1c2d3", algorithm=SHA-256)", nullptr,
       nullptr},
      {"no realm", R"(Digest nonce="6772fa1b")", nullptr, nullptr},
      {"names are case-sensitive", R"(Digest Realm="r", Nonce="n")", nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
  };
  const std::string uri = "/rpc/Switch.Set?id=1&on=true&toggle_after=7";
  // The caller passes the client nonce in, which makes the header repeatable and lets the oracle
  // work out the same response.
  const std::string cnonce = "0123456789abcdef0123456789abcdef";
  Json oracle_cases = Json::array();
  // Only challenges with an expected header go to the oracle, so its list of responses is shorter
  // than the table: five of nine.
  for (const auto& c : cases)
    if (c.realm)
      oracle_cases.push_back(Json{{"user", "admin"},
                                  {"realm", c.realm},
                                  {"password", "비밀 pw"},
                                  {"method", "GET"},
                                  {"uri", uri},
                                  {"nonce", c.nonce},
                                  {"nc", "00000001"},
                                  {"cnonce", cnonce}});
  const Json oracle = oracle::run("http_digest.mjs", Json{{"cases", oracle_cases}});
  // Counts answered cases separately from the loop. It moves on only when a response is used,
  // because rows without a header have none.
  std::size_t k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = door::digest_header(c.challenge, "admin", "비밀 pw", "GET", uri, cnonce);
    if (!c.realm) {
      EXPECT_FALSE(header) << *header;
      continue;
    }
    ASSERT_TRUE(header);
    const std::string response = oracle["responses"][k++].get<std::string>();
    // The shape is fixed whatever the challenge offers: the "bare at the end" row names neither
    // qop nor algorithm, yet its header carries both. The nc here must equal the one given to the
    // oracle, since it is part of what is hashed.
    EXPECT_EQ(*header, std::string("Digest username=\"admin\", realm=\"") + c.realm + "\", nonce=\"" +
                           c.nonce + "\", uri=\"" + uri +
                           "\", algorithm=SHA-256, qop=auth, nc=00000001, cnonce=\"" + cnonce +
                           "\", response=\"" + response + "\"");
  }
}

}  // namespace
