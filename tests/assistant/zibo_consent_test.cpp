// The owner's consent file: what a missing, sound and damaged file reads as,
// the exact bytes a save writes, the commands' answers and argument checks,
// the broken settings lock, failed and cut-short writes.
#include "assistant/zibo_consent.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assistant/zibo_audit.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace zibo_consent_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using zibo_agent::Consent;

// The shared failure sentence and the refusal of a save without review, as the owner reads them.
constexpr const char* kFailure = "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.";
constexpr const char* kNotReviewed = "도구 이름이나 인자가 올바르지 않아요.";

// Each test gets its own temporary home directory, so no consent file carries over to the next
// test. Tests reach the code in two ways: call() goes through the registered commands with JSON
// arguments, while direct calls to zibo_consent_save and load_consent bypass the command layer and
// its argument checks.
class ConsentFile : public ::testing::Test {
 protected:
  void SetUp() override { zibo_agent::register_zibo_consent_commands(table); }
  // The file operations hook and SETTINGS_LOCK outlive a test. Without this reset, the lock that
  // one test breaks on purpose would make saves in later tests of the same process answer
  // kFailure.
  void TearDown() override {
    zibo_agent::use_settings_file_ops(nullptr);
    zibo_agent::SETTINGS_LOCK.reset_for_tests();
  }

  fs::path file() const { return dir / "zibo-consent.json"; }
  void put(const std::string& text) { testing_support::write_file(file(), text); }
  std::string on_disk() const { return testing_support::read_file(file()); }
  lib::Answer call(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table, name, std::move(args));
  }

  TempDir dir;
  // Must stay declared after dir: members are built in order of declaration, and this one reads
  // dir.path().
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
  lib::Table table;
};

TEST_F(ConsentFile, no_file_reads_as_nothing_shared) {
  const auto answer = call("zibo_consent");
  ASSERT_TRUE(answer) << answer.error();
  // A missing file is a normal answer, not an error. Every flag is false, reviewed included, so
  // the absence of a file never counts as agreement.
  EXPECT_EQ(answer->dump(), R"({"reviewed":false,"balance":false,"transactions":false,"shop":false})");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConsentFile, a_save_writes_the_compact_record_in_member_order_and_reads_back) {
  // The argument lists shop first and reviewed last, while the file starts with reviewed. The
  // written order comes from the record, not from the caller's JSON.
  const auto saved = call("zibo_consent_save",
                          {{"consent", {{"shop", false}, {"transactions", true}, {"balance", false}, {"reviewed", true}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(on_disk(), R"({"reviewed":true,"balance":false,"transactions":true,"shop":false})");
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
  const auto read = call("zibo_consent");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"reviewed":true,"balance":false,"transactions":true,"shop":false})");
}

TEST_F(ConsentFile, a_save_replaces_the_whole_record) {
  ASSERT_TRUE(zibo_agent::zibo_consent_save({true, true, true, true}));
  // Balance and transactions go from true to false here. A save that merged into the old record
  // would leave them true.
  ASSERT_TRUE(zibo_agent::zibo_consent_save({true, false, false, true}));
  EXPECT_EQ(zibo_agent::load_consent(), (Consent{true, false, false, true}));
}

TEST_F(ConsentFile, a_save_without_review_is_refused_and_leaves_the_file_alone) {
  const std::string before = R"({"reviewed":true,"balance":true,"transactions":true,"shop":true})";
  put(before);
  // The three sharing flags are true, just as in the file, so the refusal can come only from
  // reviewed being false.
  const auto answer = call("zibo_consent_save",
                           {{"consent", {{"reviewed", false}, {"balance", true}, {"transactions", true}, {"shop", true}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNotReviewed);
  EXPECT_EQ(on_disk(), before);
}

TEST_F(ConsentFile, a_consent_argument_of_the_wrong_shape_is_refused_before_anything_is_written) {
  // One fault per shape: a member missing, a member too many, a number and a string in place of a
  // boolean, then an array and a bare boolean in place of the object. Neither 1 nor "true" is
  // converted to a flag.
  const std::vector<Json> shapes{
      Json{{"reviewed", true}, {"balance", true}, {"transactions", true}},
      Json{{"reviewed", true}, {"balance", true}, {"transactions", true}, {"shop", true}, {"extra", true}},
      Json{{"reviewed", true}, {"balance", 1}, {"transactions", true}, {"shop", true}},
      Json{{"reviewed", "true"}, {"balance", true}, {"transactions", true}, {"shop", true}},
      Json::array({true, true, true, true}),
      Json(true),
  };
  for (const auto& shape : shapes) {
    const auto answer = call("zibo_consent_save", {{"consent", shape}});
    ASSERT_FALSE(answer) << shape.dump();
    // The command layer's own argument text names the argument; the file's sentence is not it.
    EXPECT_NE(answer.error().find("consent"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error(), kFailure);
  }
  EXPECT_FALSE(call("zibo_consent_save", Json::object()));
  // No file existed at the start, so its absence now covers all seven refused calls: the six
  // shapes and the call without the argument.
  EXPECT_FALSE(fs::exists(file()));
}

// What each file holds, and whether it reads as a record.
struct Case {
  const char* what;
  std::string text;
  // Empty, written {} in the table, means the reader must fail with kFailure; otherwise this is
  // the record it must return, in the order reviewed, balance, transactions, shop.
  std::optional<Consent> reads_as;
};

TEST_F(ConsentFile, the_reader_takes_exactly_one_object_of_the_four_booleans) {
  const std::string sound = R"({"reviewed":true,"balance":false,"transactions":true,"shop":false})";
  const std::string spaced = " {\n \"reviewed\" : true ,\t\"balance\":false,\r\n\"transactions\":true,\"shop\":false }\n";
  // The two cases with a repeated member differ in what would catch them. With shop twice there
  // are five pairs, so a count of members is enough. With balance twice and transactions absent
  // there are exactly four, so the reader has to notice the repetition or the missing name itself.
  const std::vector<Case> cases{
      {"compact", sound, Consent{true, false, true, false}},
      {"white space around and inside", spaced, Consent{true, false, true, false}},
      {"members in another order", R"({"shop":true,"reviewed":true,"transactions":false,"balance":true})",
       Consent{true, true, false, true}},
      {"a fifth member", R"({"reviewed":true,"balance":false,"transactions":true,"shop":false,"x":true})", {}},
      {"a missing member", R"({"reviewed":true,"balance":false,"transactions":true})", {}},
      {"a number for a flag", R"({"reviewed":true,"balance":false,"transactions":true,"shop":1})", {}},
      {"null for a flag", R"({"reviewed":true,"balance":null,"transactions":true,"shop":false})", {}},
      {"a member given twice",
       R"({"reviewed":true,"balance":false,"transactions":true,"shop":false,"shop":true})", {}},
      {"a member twice instead of another",
       R"({"reviewed":true,"balance":false,"balance":true,"shop":false})", {}},
      {"the object twice", sound + sound, {}},
      {"the object and more text", sound + " x", {}},
      {"an array", "[true,false,true,false]", {}},
      {"an empty file", "", {}},
      {"not JSON", "reviewed=true", {}},
      {"a comment", sound + " // mine", {}},
  };
  for (const auto& c : cases) {
    put(c.text);
    const auto read = zibo_agent::load_consent();
    if (c.reads_as) {
      ASSERT_TRUE(read) << c.what << ": " << read.error();
      EXPECT_EQ(*read, *c.reads_as) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_EQ(read.error(), kFailure) << c.what;
      EXPECT_EQ(on_disk(), c.text) << c.what << ": a damaged file stays where it is";
      // The command must pass the reader's failure on. Falling back to the all-false record would
      // hide a damaged file behind the answer for a missing one.
      const auto answer = call("zibo_consent");
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error(), kFailure) << c.what;
    }
  }
}

TEST_F(ConsentFile, the_reader_refuses_a_file_one_byte_over_512) {
  const std::string record = R"({"reviewed":true,"balance":true,"transactions":false,"shop":true})";
  std::string at_limit = record;
  // The record is 65 bytes long, so 447 spaces go in right after the opening brace to make 512.
  // White space there is valid JSON, which leaves the size as the only thing under test.
  at_limit.insert(1, 512 - record.size(), ' ');
  ASSERT_EQ(at_limit.size(), 512u);
  put(at_limit);
  const auto read = zibo_agent::load_consent();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Consent{true, true, false, true}));

  // One leading space makes 513 bytes. The reader accepts leading white space in a small file, so
  // this refusal comes from the size alone.
  put(" " + at_limit);
  const auto over = zibo_agent::load_consent();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kFailure);
}

TEST_F(ConsentFile, a_file_that_cannot_be_read_is_the_failure_not_the_default) {
  // A directory at the file's name exists but cannot be read as a file. Unlike a file with its
  // permission bits cleared, it also fails when the suite runs as root.
  fs::create_directories(file());
  const auto read = zibo_agent::load_consent();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kFailure);
}

TEST_F(ConsentFile, a_pipe_at_the_name_is_refused_without_waiting_for_a_writer) {
  // Opening a pipe for reading normally blocks until something opens it for writing. A reader that
  // did so would hang the suite here instead of failing the test.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const auto read = zibo_agent::load_consent();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kFailure);
}

TEST_F(ConsentFile, a_failed_write_answers_the_failure_and_keeps_the_previous_record) {
  const std::string before = R"({"reviewed":true,"balance":true,"transactions":true,"shop":true})";
  put(before);
  // These are the steps of a save: the bytes go to a new file, are synced, and take the final name
  // by a rename. A failure at any one of them, the rename included, must leave the old record
  // under that name.
  for (const char* op : {"create", "write", "sync_file", "rename"}) {
    testing_support::LoggingOps failing(
        [op](long, const std::string& name, const fs::path&, std::string_view, int) -> std::optional<long> {
          // The chosen operation answers with a negative errno value; nullopt lets the other
          // operations go ahead, so the save gets as far as the step under test.
          if (name == op) return -EIO;
          return std::nullopt;
        });
    zibo_agent::use_settings_file_ops(&failing);
    const auto saved = zibo_agent::zibo_consent_save({true, false, false, false});
    // Unhooked before the assertions, because ASSERT_FALSE leaves the test at once and the hook
    // points at an object that lives only for this pass of the loop.
    zibo_agent::use_settings_file_ops(nullptr);
    ASSERT_FALSE(saved) << op;
    EXPECT_EQ(saved.error(), kFailure) << op;
    EXPECT_EQ(on_disk(), before) << op;
  }
}

TEST_F(ConsentFile, a_writer_that_throws_breaks_the_lock_for_saves_and_audit_rows) {
  // The exception passes through with() to the caller and leaves the lock broken. Saves and audit
  // rows share this lock, so from then on both are refused with the same sentence and neither
  // creates its file.
  EXPECT_THROW((void)zibo_agent::SETTINGS_LOCK.with([]() -> Result<void> { throw std::runtime_error("cut"); }),
               std::runtime_error);
  EXPECT_TRUE(zibo_agent::SETTINGS_LOCK.broken());
  const auto saved = zibo_agent::zibo_consent_save({true, true, false, false});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kFailure);
  const auto row = zibo_agent::audit("wallet_balance", true);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(), kFailure);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(dir / "zibo-audit.json"));
  // Reading takes no lock and still works.
  EXPECT_TRUE(zibo_agent::load_consent());
}

TEST_F(ConsentFile, both_commands_answer_on_the_delivering_thread) {
  for (const char* name : {"zibo_consent", "zibo_consent_save"}) {
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    // No thread is observed here; the check is on the kind under which each command is registered.
    EXPECT_EQ(entry->kind, lib::Kind::Sync) << name;
  }
}

// A save cut short at any of its file calls, or with half its bytes written,
// leaves the old record or the new one, never a mix or nothing.
TEST_F(ConsentFile, a_save_killed_at_any_file_call_leaves_the_old_or_the_new_record) {
  // The two records differ in balance and transactions, so a blend of them matches neither text.
  const std::string before = R"({"reviewed":true,"balance":true,"transactions":true,"shop":true})";
  const std::string after = R"({"reviewed":true,"balance":false,"transactions":false,"shop":true})";
  for (bool tear : {false, true}) {
    long at = 1;
    // There is no fixed upper bound. The kill moves one file call further on each pass, and the
    // first pass in which the save runs to its end closes the loop.
    for (;; ++at) {
      // Each pass starts from the old record again, since a kill late in the previous pass may
      // already have put the new one in place.
      put(before);
      const bool finished = testing_support::killed_at(
          &zibo_agent::use_settings_file_ops, [] { (void)zibo_agent::zibo_consent_save({true, false, false, true}); },
          at, tear);
      const std::string text = on_disk();
      EXPECT_TRUE(text == before || text == after) << "call " << at << ": " << text;
      EXPECT_TRUE(zibo_agent::load_consent()) << "call " << at;
      if (finished) {
        // A save that was not interrupted must have stored the new record; the old one is
        // acceptable only after a kill.
        EXPECT_EQ(text, after);
        break;
      }
    }
    // Guards against a loop that proves nothing. Ending at 5 or later means that at least four
    // passes were cut short, as many as the create, write, sync and rename steps.
    EXPECT_GE(at, 5);
  }
}

}  // namespace
}  // namespace zibo_consent_test
