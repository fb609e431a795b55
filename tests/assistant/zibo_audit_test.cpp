// The assistant's audit file: the rows a recording adds, which names are
// kept, the 200-row cap, what a damaged file reads as and how the next row
// keeps it aside, failed and cut-short writes, and rows recorded at once.
#include "assistant/zibo_audit.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/zibo_consent.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace zibo_audit_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using zibo_agent::Audit;

// Reading, the command and recording are all expected to fail with this one text, whether the
// cause is a damaged file, an oversized one or a failed write.
constexpr const char* kFailure = "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.";
// Fixed clock value, so that rows and the names of kept copies can be compared exactly: it shows
// up as a row's time and again at the end of zibo-audit.json.corrupt-1790000000.
constexpr std::int64_t kNow = 1'790'000'000;

// Row i gets the time first_at + i, so a row's time tells its place in the file: rows_text(200,
// 1000) runs from 1000 to 1199. A count of 0 gives a valid empty array.
std::string rows_text(std::size_t count, std::int64_t first_at) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += R"({"name":"node_status","at":)" + std::to_string(first_at + static_cast<std::int64_t>(i)) +
           R"(,"success":true})";
  }
  return out + "]";
}

class AuditFile : public ::testing::Test {
 protected:
  void SetUp() override {
    zibo_agent::set_audit_clock_for_tests([] { return kNow; });
    zibo_agent::register_zibo_audit_commands(table);
  }
  // The clock, the file calls and SETTINGS_LOCK belong to the whole process and not to the
  // fixture, so they are put back here; otherwise the next test would inherit them.
  void TearDown() override {
    zibo_agent::set_audit_clock_for_tests(nullptr);
    zibo_agent::use_settings_file_ops(nullptr);
    zibo_agent::SETTINGS_LOCK.reset_for_tests();
  }

  fs::path file() const { return dir / "zibo-audit.json"; }
  void put(const std::string& text) { testing_support::write_file(file(), text); }
  std::string on_disk() const { return testing_support::read_file(file()); }
  // Unwraps a read that should succeed. A failure is reported without ending the test, and the
  // empty vector returned then makes the caller's size check fail instead of dereferencing an
  // error.
  std::vector<Audit> rows() {
    auto r = zibo_agent::audit_rows();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Audit>{};
  }
  // Directory order is unspecified, so a test with more than one copy must look them up by name
  // and not by index.
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("zibo-audit.json.corrupt-")) out.push_back(e.path());
    return out;
  }

  // home takes its value from dir.path(), and members are initialised in declaration order, so dir
  // has to stay above it.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
  lib::Table table;
};

TEST_F(AuditFile, no_file_answers_an_empty_list) {
  const auto answer = testing_support::command(table, "zibo_audit");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array());
  EXPECT_EQ(table.find("zibo_audit")->kind, lib::Kind::Sync);
}

TEST_F(AuditFile, a_recording_adds_one_compact_row_with_the_time_and_verdict) {
  ASSERT_TRUE(zibo_agent::audit("wallet_balance", true));
  // Pins the bytes themselves: the member order name, at, success and no spaces. The second row
  // goes behind this one, so the file runs from oldest to newest.
  EXPECT_EQ(on_disk(), R"([{"name":"wallet_balance","at":1790000000,"success":true}])");
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
  ASSERT_TRUE(zibo_agent::audit("node_status", false));
  const auto answer = testing_support::command(table, "zibo_audit");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"([{"name":"wallet_balance","at":1790000000,"success":true},)"
                            R"({"name":"node_status","at":1790000000,"success":false}])");
}

TEST_F(AuditFile, the_eighteen_tool_names_are_kept_and_every_other_name_is_rejected) {
  const std::vector<std::string> tools{
      "wallet_balance", "recent_transactions", "rvn_price_krw", "shop_sales",    "shop_orders",
      "node_status",    "backup_status",       "fee_status",    "chain_overview", "security_rank",
      "node_reach",     "settings_status",     "groupbuy_status", "prepare_send", "open_screen",
      "prepare_promo",  "prepare_node",        "prepare_setting"};
  // Near misses: another case, a trailing space, a newline, an embedded NUL. The length 13 is 11
  // letters of node_status, the NUL and the x; without it the string would end at the NUL and
  // become a valid name. An unknown name doesn't fail the call: the row is stored under
  // "rejected", so the given text never reaches the file.
  const std::vector<std::string> others{"Wallet_balance", "", "lock", "wallet_balance ", "send_coins",
                                        "prepare_send\n", std::string("node_status\0x", 13), "rejected"};
  for (const auto& name : tools)
    ASSERT_TRUE(zibo_agent::audit(name, true)) << name;
  for (const auto& name : others)
    ASSERT_TRUE(zibo_agent::audit(name, false)) << name;
  const auto got = rows();
  ASSERT_EQ(got.size(), tools.size() + others.size());
  for (std::size_t i = 0; i < tools.size(); ++i)
    EXPECT_EQ(got[i].name, tools[i]);
  for (std::size_t i = 0; i < others.size(); ++i)
    EXPECT_EQ(got[tools.size() + i].name, "rejected") << others[i];
}

TEST_F(AuditFile, the_two_hundred_and_first_row_pushes_out_the_oldest) {
  // The file holds the times 1000 to 1199 and is exactly full, so one more row has to drop 1000
  // and leave 1001 in front.
  put(rows_text(200, 1000));
  ASSERT_TRUE(zibo_agent::audit("fee_status", true));
  const auto got = rows();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().at, 1001);
  EXPECT_EQ(got.back(), (Audit{"fee_status", kNow, true}));
}

TEST_F(AuditFile, a_longer_hand_written_file_keeps_the_newest_two_hundred) {
  const std::string text = rows_text(250, 1000);
  // A file over 65,536 bytes is refused as a whole, so the text must stay below that for this test
  // to reach the trimming at all.
  ASSERT_LE(text.size(), 65'536u);
  put(text);
  ASSERT_TRUE(zibo_agent::audit("shop_sales", false));
  const auto got = rows();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().at, 1051);  // rows 52..250 of the file, then the new one
  EXPECT_EQ(got[198].at, 1249);
  EXPECT_EQ(got.back(), (Audit{"shop_sales", kNow, false}));
}

TEST_F(AuditFile, the_reader_takes_only_one_array_of_three_member_rows) {
  const std::string row = R"({"name":"node_status","at":5,"success":true})";
  // Each text departs from a valid file in one way, so a refusal can be traced to that rule. The
  // large time is 2^64 - 1, which doesn't fit a signed 64-bit value, and 5.0 is refused although
  // it is a whole number.
  const std::vector<std::pair<const char*, std::string>> damaged{
      {"a fourth member", R"([{"name":"node_status","at":5,"success":true,"data":1}])"},
      {"a missing member", R"([{"name":"node_status","at":5}])"},
      {"a member given twice", R"([{"name":"node_status","at":5,"at":6,"success":true}])"},
      {"a text time", R"([{"name":"node_status","at":"5","success":true}])"},
      {"a fractional time", R"([{"name":"node_status","at":5.0,"success":true}])"},
      {"a time past 64 bits", R"([{"name":"node_status","at":18446744073709551615,"success":true}])"},
      {"a text verdict", R"([{"name":"node_status","at":5,"success":"true"}])"},
      {"a number name", R"([{"name":7,"at":5,"success":true}])"},
      {"a row that is a list", R"([["node_status",5,true]])"},
      {"text after the array", "[" + row + "] []"},
      {"an object instead of the array", row},
      {"an empty file", ""},
  };
  for (const auto& [what, text] : damaged) {
    put(text);
    const auto read = zibo_agent::audit_rows();
    ASSERT_FALSE(read) << what;
    EXPECT_EQ(read.error(), kFailure) << what;
    const auto answer = testing_support::command(table, "zibo_audit");
    ASSERT_FALSE(answer) << what;
    EXPECT_EQ(answer.error(), kFailure) << what;
    EXPECT_EQ(on_disk(), text) << what << ": reading leaves the file alone";
  }
  // The counterpart to the refusals: spaces and line breaks between tokens are allowed, and so is
  // a time before 1970.
  put(" [ " + row + " ,\n" + row + " ]\n");
  EXPECT_EQ(rows().size(), 2u);
  put(R"([{"name":"node_status","at":-3,"success":false}])");
  EXPECT_EQ(rows(), (std::vector<Audit>{{"node_status", -3, false}}));
}

TEST_F(AuditFile, a_file_of_65537_bytes_is_refused_and_one_of_65536_is_read) {
  const std::string row = R"({"name":"node_status","at":5,"success":true})";
  std::string text = "[" + row + "]";
  // Pads with spaces just behind the opening bracket, where JSON allows them, to reach exactly
  // 65,536 bytes. The extra leading space further down leaves the JSON valid too, so only the size
  // can be the reason for that refusal.
  text.insert(1, 65'536 - text.size(), ' ');
  ASSERT_EQ(text.size(), 65'536u);
  put(text);
  EXPECT_EQ(rows().size(), 1u);
  put(" " + text);
  const auto read = zibo_agent::audit_rows();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kFailure);
}

// A damaged record is not lost and does not stop the assistant for good: the
// next recording keeps it beside the new file and starts afresh.
TEST_F(AuditFile, the_next_recording_keeps_a_damaged_file_aside_and_starts_a_fresh_one) {
  const std::string damaged = R"([{"name":"node_status","at":5,"success":true,"extra":1}])";
  put(damaged);
  ASSERT_TRUE(zibo_agent::audit("node_reach", true));
  const auto aside = kept_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].filename().string(), "zibo-audit.json.corrupt-1790000000");
  EXPECT_EQ(testing_support::read_file(aside[0]), damaged);
  EXPECT_EQ(rows(), (std::vector<Audit>{{"node_reach", kNow, true}}));

  // A second damaged file in the same second keeps the first copy too.
  put("not json");
  // The clock stands still, so the plain name with the time is already taken. The second copy has
  // to move on to the suffix -2 rather than overwrite the first.
  ASSERT_TRUE(zibo_agent::audit("node_reach", false));
  EXPECT_EQ(kept_aside().size(), 2u);
  EXPECT_EQ(testing_support::read_file(dir / "zibo-audit.json.corrupt-1790000000"), damaged);
  EXPECT_EQ(testing_support::read_file(dir / "zibo-audit.json.corrupt-1790000000-2"), "not json");
}

TEST_F(AuditFile, a_file_that_cannot_be_read_fails_every_recording_and_stays) {
  // A directory at the file's name can't be read at all, which is a different case from readable
  // but damaged bytes: nothing is set aside and the recording itself fails.
  fs::create_directories(file());
  const auto row = zibo_agent::audit("node_status", true);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(), kFailure);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(kept_aside().empty());
}

TEST_F(AuditFile, a_failed_write_answers_the_failure_and_keeps_the_previous_rows) {
  const std::string before = rows_text(3, 10);
  put(before);
  // These calls come before the new file has taken the name, or are the rename that would give it.
  // A failure in any of them must therefore leave the old bytes in place.
  for (const char* op : {"create", "write", "sync_file", "rename"}) {
    testing_support::LoggingOps failing(
        [op](long, const std::string& name, const fs::path&, std::string_view, int) -> std::optional<long> {
          // Only the call under test fails, as on a full disk; an empty answer lets the others go
          // ahead.
          if (name == op) return -ENOSPC;
          return std::nullopt;
        });
    zibo_agent::use_settings_file_ops(&failing);
    const auto row = zibo_agent::audit("node_status", true);
    // Put back before the assertions, because ASSERT_FALSE returns from the test at once and
    // failing lives only until the end of this loop pass.
    zibo_agent::use_settings_file_ops(nullptr);
    ASSERT_FALSE(row) << op;
    EXPECT_EQ(row.error(), kFailure) << op;
    EXPECT_EQ(on_disk(), before) << op;
  }
}

// Each recording reads the file, adds a row and writes it back, so two that overlapped would lose
// one. 8 threads with 12 rows each make 96, well under the cap of 200, so a shorter list can only
// mean a lost row.
TEST_F(AuditFile, rows_recorded_at_once_are_all_kept) {
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> threads;
  // Failures are counted here and checked after the joins, since an ASSERT inside a thread would
  // leave only that thread's function.
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failed, t] {
      for (int i = 0; i < kEach; ++i)
        if (!zibo_agent::audit(t % 2 == 0 ? "node_status" : "wallet_balance", i % 2 == 0)) ++failed;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(AuditFile, a_recording_killed_at_any_file_call_leaves_the_old_or_the_new_rows) {
  const std::string before = rows_text(200, 1000);
  std::vector<Audit> expected;
  // The rows expected afterwards: 1001 to 1199 make 199, the oldest one at 1000 having gone, and
  // the new row brings them back to 200.
  for (std::int64_t at = 1001; at < 1200; ++at)
    expected.push_back({"node_status", at, true});
  expected.push_back({"prepare_node", kNow, false});
  const std::string after = zibo_agent::audit_text(expected);
  for (bool tear : {false, true}) {
    // Stops the recording at its first file call, then at its second and so on, until a run gets
    // through without being stopped. The old file is put back on each pass, because an earlier run
    // may already have replaced it.
    long at = 1;
    for (;; ++at) {
      put(before);
      const bool finished = testing_support::killed_at(
          &zibo_agent::use_settings_file_ops, [] { (void)zibo_agent::audit("prepare_node", false); }, at, tear);
      const std::string text = on_disk();
      EXPECT_TRUE(text == before || text == after) << "call " << at;
      EXPECT_TRUE(zibo_agent::audit_rows()) << "call " << at;
      if (finished) {
        EXPECT_EQ(text, after);
        break;
      }
    }
    // Ending at 5 or later means that at least four runs were really cut short, so the loop can't
    // pass by finishing straight away.
    EXPECT_GE(at, 5);
  }
}


// Cut short while keeping a damaged file aside, the recording loses neither
// the damaged bytes nor the file's soundness: they are at the name or in the
// kept copy, and what is at the name reads.
TEST_F(AuditFile, keeping_a_damaged_file_aside_killed_at_any_call_loses_nothing) {
  const std::string damaged = R"([{"name":"node_status","at":5}])";
  for (long at = 1;; ++at) {
    // Removes the copies of earlier passes, so that the count below speaks only of this run.
    for (const auto& p : kept_aside())
      fs::remove(p);
    put(damaged);
    const bool finished = testing_support::killed_at(
        &zibo_agent::use_settings_file_ops, [] { (void)zibo_agent::audit("node_reach", true); }, at, false);
    const auto aside = kept_aside();
    if (aside.empty()) {
      EXPECT_EQ(on_disk(), damaged) << "call " << at;
    } else {
      ASSERT_EQ(aside.size(), 1u) << "call " << at;
      EXPECT_EQ(testing_support::read_file(aside[0]), damaged) << "call " << at;
      // The run may have stopped after the damaged file left its name and before the new one
      // arrived. That still reads, because a missing file answers an empty list.
      EXPECT_TRUE(zibo_agent::audit_rows()) << "call " << at;
    }
    if (finished) {
      EXPECT_EQ(rows(), (std::vector<Audit>{{"node_reach", kNow, true}}));
      break;
    }
    // Ends the test if no run ever finishes, instead of looping forever.
    ASSERT_LT(at, 50);
  }
}

}  // namespace
}  // namespace zibo_audit_test
