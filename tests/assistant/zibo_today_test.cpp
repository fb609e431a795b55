// Today's summary over a scripted data source: the offset's bounds, when the
// wallet counts as locked, the five sources read side by side with one audit
// row each in a fixed order, a slow or failing source in its place, and an
// audit file that cannot be written.
#include "assistant/zibo_today.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/zibo_audit.h"
#include "assistant/zibo_today_fixture.h"
#include "common/json.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using today_testing::Rows;
using today_testing::ScriptedSource;

// Both the keys after "wallet" in the answer and the audit rows must follow this order, and the
// tests compare against it exactly. It is not alphabetical, so the key check also relies on Json
// keeping insertion order.
const std::vector<std::string> kTodayOrder = {"wallet_balance", "shop_sales", "shop_orders", "backup_status", "node_status"};

// Runs each test on its own scripted source and its own list of rows. Only the time limit is
// shared by the process, which is why TearDown puts it back.
class Today : public ::testing::Test {
 protected:
  // One second keeps the tests with a hanging source short, since they sit out the whole limit.
  void SetUp() override { zibo_agent::set_today_limit_for_tests(1s); }
  void TearDown() override {
    // A hung read can outlast the summary that gave up on it, so it is released and awaited while
    // the source still exists.
    source.release_and_wait();
    zibo_agent::set_today_limit_for_tests(zibo_agent::kTodayLimit);
  }
  Result<Json> summary(std::int64_t tz = 540) { return rt::block(zibo_agent::today_with(source, rows.recorder(), tz)); }

  static std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

  ScriptedSource source;
  Rows rows;
};

// 840 minutes is 14 hours, and both ends are included. The first loop also checks that the offset
// reaches the source unchanged.
TEST_F(Today, takes_offsets_from_minus_840_to_840_minutes) {
  for (const std::int64_t tz : {840, -840, 0}) {
    const auto answer = summary(tz);
    ASSERT_TRUE(answer) << tz << ": " << answer.error();
    EXPECT_EQ((*answer)["wallet"], "open");
    EXPECT_EQ(source.last_tz(), tz);
  }
  // Counted after the accepted offsets, so that an equal count later shows the refused ones never
  // reached the source, not even for the wallet state.
  const auto before = source.asked().size();
  for (const std::int64_t tz : {841, -841}) {
    const auto answer = summary(tz);
    ASSERT_FALSE(answer) << tz;
    EXPECT_EQ(answer.error(), "도구 이름이나 인자가 올바르지 않아요.");
  }
  EXPECT_EQ(source.asked().size(), before) << "nothing is read for a bad offset";
}

// An unencrypted wallet is open. An encrypted one is open only if "unlocked" is the boolean true
// and the expiry is not an integer at or before the present second: now + 3600 is open, now is
// already locked. An expiry that is absent or fractional does not lock it.
TEST_F(Today, reads_the_wallet_state_as_open_or_locked) {
  struct Case {
    const char* name;
    Json lock;
    const char* wallet;
  } cases[] = {
      {"not encrypted", Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})"), "open"},
      {"unlocked for an hour", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", now() + 3600}}, "open"},
      {"expiry missing", Json::parse(R"({"encrypted":true,"unlocked":true})"), "open"},
      {"fractional expiry", Json::parse(R"({"encrypted":true,"unlocked":true,"unlocked_until":1.5})"), "open"},
      {"expiry this very second", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", now()}}, "locked"},
      {"expiry long past", Json::parse(R"({"encrypted":true,"unlocked":true,"unlocked_until":0})"), "locked"},
      {"unlocked false", Json::parse(R"({"encrypted":true,"unlocked":false,"unlocked_until":0})"), "locked"},
      {"unlocked missing", Json::parse(R"({"encrypted":true,"unlocked_until":null})"), "locked"},
      {"unlocked as text", Json::parse(R"({"encrypted":true,"unlocked":"true","unlocked_until":null})"), "locked"},
  };
  for (const auto& c : cases) {
    source.lock = c.lock;
    // A fresh recorder for each case; the rows of an earlier open case would otherwise break the
    // check for an empty list.
    Rows own;
    const auto answer = rt::block(zibo_agent::today_with(source, own.recorder(), 540));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["wallet"], c.wallet) << c.name;
    if (std::string(c.wallet) == "locked") {
      // Comparing the whole object also rules out a source key slipping in next to "locked".
      EXPECT_EQ(*answer, Json::parse(R"({"wallet":"locked"})")) << c.name;
      EXPECT_TRUE(own.copy().empty()) << c.name << ": no tool is read, so no row";
    }
  }
}

TEST_F(Today, an_open_wallet_gives_five_projected_sources_and_five_rows_in_order) {
  const auto answer = summary();
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items())
    keys.push_back(key);
  std::vector<std::string> expected = {"wallet"};
  expected.insert(expected.end(), kTodayOrder.begin(), kTodayOrder.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ((*answer)["wallet_balance"]["status"], "ok");
  EXPECT_EQ((*answer)["wallet_balance"]["confirmed"], 12.5);
  EXPECT_EQ((*answer)["node_status"]["synced"], true);
  // The summary holds only public fields: no item names, addresses or row lists.
  const std::string text = answer->dump();
  // These searches prove something only as long as the scripted raw answers contain the strings,
  // so the two have to change together.
  EXPECT_EQ(text.find("라떼"), std::string::npos) << text;
  EXPECT_EQ(text.find("Rsecret"), std::string::npos) << text;
  EXPECT_EQ(text.find("wallet.dat"), std::string::npos) << text;

  std::vector<std::pair<std::string, bool>> want;
  for (const auto& name : kTodayOrder)
    want.emplace_back(name, true);
  // The sources are read side by side, yet the rows must come in the fixed order and not in the
  // order of completion.
  EXPECT_EQ(rows.copy(), want);
}

TEST_F(Today, an_unreadable_or_slow_wallet_state_is_no_data_without_rows) {
  source.lock = Json();
  auto answer = summary();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"wallet":"no_data"})"));

  // The state is readable again here, so the second "no_data" can come only from the time limit.
  source.lock = Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})");
  source.hang.insert("lock");
  answer = summary();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"wallet":"no_data"})"));
  EXPECT_TRUE(rows.copy().empty());
}

// One source fails at once and the other runs into the limit. Both become a "no_data" object under
// their own key, and the three others keep their values.
TEST_F(Today, a_failing_source_and_a_hanging_one_read_no_data_in_their_place) {
  source.raw["backup_status"] = Json();
  source.hang.insert("node_status");
  const auto answer = summary();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["backup_status"], Json::parse(R"({"status":"no_data"})"));
  EXPECT_EQ((*answer)["node_status"], Json::parse(R"({"status":"no_data"})"));
  EXPECT_EQ((*answer)["wallet_balance"]["status"], "ok");
  EXPECT_EQ((*answer)["shop_sales"]["status"], "ok");
  EXPECT_EQ((*answer)["shop_orders"]["status"], "ok");
  const std::vector<std::pair<std::string, bool>> want = {
      {"wallet_balance", true}, {"shop_sales", true}, {"shop_orders", true}, {"backup_status", false}, {"node_status", false}};
  EXPECT_EQ(rows.copy(), want);
}

TEST_F(Today, a_status_other_than_ok_is_recorded_as_a_failure) {
  // This answer can be read but holds no last backup, so it projects to "no_data". The verdict in
  // the row follows that status, not whether the read worked.
  source.raw["backup_status"] = Json::parse(R"({"items":[],"last":null})");
  const auto answer = summary();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["backup_status"]["status"], "no_data");
  EXPECT_EQ(rows.copy()[3], std::make_pair(std::string("backup_status"), false));
}

TEST_F(Today, a_row_that_cannot_be_written_fails_the_summary_and_stops_the_rows) {
  // The first two rows are stored and the third call fails. The summary then gives up: three
  // calls, two rows, and an error in place of a partial answer.
  rows.fail_from = 3;
  const auto answer = summary();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.");
  EXPECT_EQ(rows.calls, 3) << "the sources after the failed row get none";
  EXPECT_EQ(rows.copy().size(), 2u);
}

TEST_F(Today, with_the_audit_file_unusable_only_an_open_wallet_fails) {
  testing_support::TempDir app;
  // Declared after the folder, so the variable is restored before the folder is removed.
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  // A damaged file is set aside and a fresh one started; one that cannot be
  // read at all (here a folder in its place) fails every row.
  std::filesystem::create_directory(app.path() / "zibo-audit.json");
  auto record = [](std::string_view name, bool success) { return zibo_agent::audit(name, success); };
  auto answer = rt::block(zibo_agent::today_with(source, record, 540));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.");

  // The audit file is still unusable, but a locked wallet writes no row and so has nothing to fail
  // on.
  source.lock = Json::parse(R"({"encrypted":true,"unlocked":false,"unlocked_until":0})");
  answer = rt::block(zibo_agent::today_with(source, record, 540));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"wallet":"locked"})"));
}

}  // namespace
