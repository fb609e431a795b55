// The developer-fee ledger as the status screens read it.
#include "shop/devfee.h"

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Which of the two sentences is shown depends on whether the history has rows, not on the amounts:
// one row with an unreadable "owed" reads as collecting, while "owed": 1 beside a history that
// isn't a list reads as never collected.
const std::string kNever =
    "아직 한 번도 안 걷혔습니다. 판 것이 없으면 정상이고, 팔았는데도 0 이면 걷는 길이 끊어진 것입니다.";
const std::string kCollecting = "걷히고 있습니다.";

// The ledger lives in a temporary folder named by the environment. app_ has to be declared before
// app_env_, which takes its path; members are destroyed in reverse, so the variable is put back
// before the folder goes.
class DevfeeLedger : public testing::Test {
 protected:
  TempDir app_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};

  void ledger(const std::string& text) const { write_file(app_ / "devfee.json", text); }
};

TEST_F(DevfeeLedger, a_missing_or_unreadable_ledger_reads_as_fresh) {
  const std::string fresh = R"({"owed":0.0,"sent_total":0.0,"history":[]})";
  EXPECT_EQ(devfee::read().dump(), fresh);
  // Broken syntax, an empty file and a byte that isn't valid UTF-8 inside a string. The reader
  // answers the same fresh ledger for the three instead of throwing.
  for (const char* bad : {"{not json", "", "{\"owed\": \"\xff\"}"}) {
    ledger(bad);
    EXPECT_EQ(devfee::read().dump(), fresh) << bad;
  }
  // Valid JSON of another kind is answered as it is.
  ledger("[1,2]");
  EXPECT_EQ(devfee::read(), Json::array({1, 2}));
}

// The summary of a build that carries a fee address.
class DevfeeSummary : public DevfeeLedger {
 protected:
  // The summary's "why" depends on the address being usable, so these tests need one set; without
  // it an empty ledger would be explained by the missing address.
  void SetUp() override { devfee::use_fee_address_for_tests("RXqJ7yzC2Tz6Mr1mLmGGw8vGd5jcTBEWZm"); }
  void TearDown() override { devfee::use_fee_address_for_tests(std::nullopt); }
};

TEST_F(DevfeeSummary, snapshot_of_no_ledger_says_nothing_was_collected) {
  EXPECT_EQ(
      devfee::snapshot().dump(),
      Json({{"owed", 0.0}, {"sent_total", 0.0}, {"count", 0}, {"last_at", nullptr}, {"why", kNever}}).dump());
  ledger("[1,2]");
  EXPECT_EQ(devfee::snapshot()["count"], 0);
}

TEST_F(DevfeeSummary, snapshot_shows_amounts_as_stored_and_the_last_row_s_time) {
  // The amounts come out unrounded, and the integer 2 stays 2 and not 2.0, which the comparison of
  // dumps would show. Accrual, refund and payment rows count alike: three rows, and the time is
  // that of the last one whatever its kind.
  ledger(R"({"owed": 0.123456789, "sent_total": 2, "history": [
      {"order": "o1", "rvn": 0.1, "at": 1700000000, "usd_per_rvn": null, "price_src": ""},
      {"order": "refund", "rvn": -0.01, "at": 1700000100},
      {"sent": 0.5, "txid": "ab", "at": 1700000200}]})");
  EXPECT_EQ(devfee::snapshot().dump(), Json({{"owed", 0.123456789},
                                             {"sent_total", 2},
                                             {"count", 3},
                                             {"last_at", 1700000200},
                                             {"why", kCollecting}})
                                           .dump());
}

TEST_F(DevfeeSummary, odd_rows_and_amounts_read_as_nothing) {
  // Text where a number belongs and a missing "sent_total" both read as 0.0, without giving up on
  // the rest: the one row is still counted and still decides the sentence.
  ledger(R"({"owed": "lots", "history": [{"order": "o1", "rvn": 0.1}]})");
  const Json s = devfee::snapshot();
  EXPECT_EQ(s["owed"], 0.0);
  EXPECT_EQ(s["sent_total"], 0.0);
  EXPECT_EQ(s["count"], 1);
  EXPECT_EQ(s["last_at"], nullptr) << "the last row has no time";
  EXPECT_EQ(s["why"], kCollecting);

  ledger(R"({"owed": 1, "history": {"not": "a list"}})");
  EXPECT_EQ(devfee::snapshot()["count"], 0);
  EXPECT_EQ(devfee::snapshot()["why"], kNever);
}

TEST_F(DevfeeLedger, without_a_fee_address_nothing_collected_is_no_broken_path) {
  for (const char* none : {"", "not an address"}) {
    devfee::use_fee_address_for_tests(none);
    EXPECT_EQ(devfee::snapshot()["why"],
              "이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다. 0 인 것이 정상이고, 고칠 "
              "것은 없습니다.")
        << none;
  }
  // Rows recorded all the same are still reported as collected.
  ledger(R"({"owed": 0.1, "history": [{"order": "o1", "rvn": 0.1, "at": 1700000000}]})");
  EXPECT_EQ(devfee::snapshot()["why"], kCollecting);
  // This fixture has no TearDown of its own, so the override must be lifted here. The checks above
  // are EXPECTs, which carry on after a failure, so this line is reached even then.
  devfee::use_fee_address_for_tests(std::nullopt);
}

// ---------------------------------------------------------------- status and checks

TEST(DevfeeAddress, looks_like_an_address_only_for_trimmed_base58_starting_with_r) {
  const std::string good = "RXqJ7yzC2Tz6Mr1mLmGGw8vGd5jcTBEWZm";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {"R" + std::string(25, 'a'), true},
      {"R" + std::string(41, 'a'), true},
      {"R" + std::string(24, 'a'), false},
      {"R" + std::string(42, 'a'), false},
      {"r" + good.substr(1), false},
      {"R0" + good.substr(2), false},
      {"RO" + good.substr(2), false},
      {"RI" + good.substr(2), false},
      {"Rl" + good.substr(2), false},
      {"R-" + good.substr(2), false},
      {"R " + good.substr(2), false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(devfee::looks_like_address(c.text), c.ok) << "'" << c.text << "'";
}

class DevfeeStatus : public DevfeeLedger {
 protected:
  const std::string address_ = "RXqJ7yzC2Tz6Mr1mLmGGw8vGd5jcTBEWZm";
  void SetUp() override { devfee::use_fee_address_for_tests(address_); }
  void TearDown() override { devfee::use_fee_address_for_tests(std::nullopt); }
};

TEST_F(DevfeeStatus, no_ledger_shows_zeros_the_rate_and_a_ready_address) {
  EXPECT_EQ(devfee::fee_owed().dump(), Json({{"owed", 0.0},
                                             {"sent_total", 0.0},
                                             {"count", 0},
                                             {"rate", 0.01},
                                             {"address", address_},
                                             {"ready", true},
                                             {"last_sent", nullptr}})
                                           .dump());
  devfee::use_fee_address_for_tests("");
  EXPECT_EQ(devfee::fee_owed()["ready"], false);
}

TEST_F(DevfeeStatus, rounds_the_amounts_and_names_the_newest_payment) {
  // Payments are told from other rows by their "sent" member, so "last_sent" passes over the newer
  // accrual and refund rows and names "bb". Rounding is to eight decimals: 2.000000005 becomes
  // 2.00000001.
  ledger(R"({"owed": 0.123456789, "sent_total": 2.000000005, "history": [
      {"sent": 0.5, "txid": "aa", "at": 1700000000},
      {"sent": 0.25, "txid": "bb", "at": 1700000100},
      {"order": "o1", "rvn": 0.1, "at": 1700000200, "usd_per_rvn": null, "price_src": ""},
      {"order": "refund", "rvn": -0.01, "at": 1700000300}]})");
  const Json s = devfee::fee_owed();
  EXPECT_EQ(s["owed"], 0.12345679);
  EXPECT_EQ(s["sent_total"], 2.00000001);
  EXPECT_EQ(s["count"], 4);
  EXPECT_EQ(s["last_sent"], Json({{"sent", 0.25}, {"txid", "bb"}, {"at", 1700000100}}));
  EXPECT_EQ(devfee::snapshot()["owed"], 0.123456789) << "the summary shows it as stored";
}

// ---------------------------------------------------------------- refund credit

TEST_F(DevfeeLedger, a_refund_takes_one_hundredth_off_the_fee_owed_but_never_below_zero) {
  // The cut is a hundredth of the refund, at most what is owed. 10 gives 0.1 and leaves 0.4; 1
  // would give 0.01 but only 0.004 is owed; 0.123456789 gives 0.00123456789, rounded to
  // 0.00123457, and 1 less that is 0.99876543. The returned cut and the row's negated "rvn" must
  // agree.
  const struct {
    const char* owed;  // as written in the file
    double refund;
    double cut;
    double left;
  } cases[] = {
      {"0.5", 10, 0.1, 0.4},
      {"0.004", 1, 0.004, 0.0},
      {"1", 0.123456789, 0.00123457, 0.99876543},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owed);
    ledger(std::string(R"({"owed": )") + c.owed + R"(, "sent_total": 0, "history": [], "note": 1})");
    EXPECT_EQ(devfee::refund_credit(c.refund), c.cut);
    const Json stored = Json::parse(testing_support::read_file(app_ / "devfee.json"));
    EXPECT_EQ(stored["owed"], c.left);
    EXPECT_EQ(stored["note"], 1);
    ASSERT_EQ(stored["history"].size(), 1u);
    const Json& row = stored["history"][0];
    EXPECT_EQ(testing_support::keys_in_order(row), (std::vector<std::string>{"order", "rvn", "at"}));
    EXPECT_EQ(row["order"], "refund");
    EXPECT_EQ(row["rvn"], -c.cut);
  }
}

TEST_F(DevfeeLedger, a_refund_credit_writes_nothing_when_nothing_is_owed_or_the_ledger_is_unreadable) {
  // Nothing owed, a negative debt, a refund of zero or less, and ledgers that can't be used. The
  // file is compared as text afterwards, so rewriting it with the same meaning but another layout
  // fails too, and a missing ledger must not be created.
  const struct {
    const char* text;  // nullptr: no file
    double refund;
  } cases[] = {
      {nullptr, 10},
      {R"({"owed": 0, "history": []})", 10},
      {R"({"history": []})", 10},
      {R"({"owed": -1, "history": []})", 10},
      {R"({"owed": 0.5, "history": []})", 0},
      {R"({"owed": 0.5, "history": []})", -3},
      {"{not json", 10},
      {"[1, 2]", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    std::filesystem::remove(app_ / "devfee.json");
    if (c.text) ledger(c.text);
    EXPECT_EQ(devfee::refund_credit(c.refund), 0.0);
    if (c.text) {
      EXPECT_EQ(testing_support::read_file(app_ / "devfee.json"), c.text);
    } else {
      EXPECT_FALSE(std::filesystem::exists(app_ / "devfee.json"));
    }
  }
}

// ---------------------------------------------------------------- accrual

// The rate markets all point at a closed loopback port: an accrual records
// that it had no rate instead of asking the real markets.
class DevfeeAccrual : public DevfeeLedger {
 protected:
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},   {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere}, {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};

  // What the accrual printed.
  std::string accrue(const std::string& key, double fee) {
    testing::internal::CaptureStderr();
    rt::block(devfee::accrue(key, fee));
    return testing::internal::GetCapturedStderr();
  }
  void accrue_quietly(const std::string& key, double fee) { rt::block(devfee::accrue(key, fee)); }
  Json stored() const { return Json::parse(testing_support::read_file(app_ / "devfee.json")); }
};

TEST_F(DevfeeAccrual, the_first_accrual_starts_the_ledger_and_a_key_is_charged_once) {
  // The second call repeats the key with another amount and must change nothing. What is left is
  // 0.0123456789, rounded to 0.01234568, plus 0.1, which makes 0.11234568.
  EXPECT_EQ(accrue("Rorder1", 0.0123456789), "");
  EXPECT_EQ(accrue("Rorder1", 0.5), "");
  EXPECT_EQ(accrue("Rorder2", 0.1), "");
  const Json ledger = stored();
  EXPECT_EQ(ledger["owed"], 0.11234568);
  EXPECT_EQ(ledger["sent_total"], 0.0);
  ASSERT_EQ(ledger["history"].size(), 2u);
  const Json& row = ledger["history"][0];
  EXPECT_EQ(testing_support::keys_in_order(row),
            (std::vector<std::string>{"order", "rvn", "at", "usd_per_rvn", "price_src"}));
  EXPECT_EQ(row["order"], "Rorder1");
  EXPECT_EQ(row["rvn"], 0.01234568);
  EXPECT_TRUE(row["usd_per_rvn"].is_null());
  EXPECT_TRUE(row["price_src"].get<std::string>().starts_with("못 얻음: ")) << row["price_src"];
}

TEST_F(DevfeeAccrual, nothing_is_recorded_for_a_fee_that_is_not_positive) {
  // NaN and infinity are listed because they slip past a simple test for zero or less, and JSON
  // has no way to store either of them.
  for (double fee : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    accrue("Rorder", fee);
  EXPECT_FALSE(std::filesystem::exists(app_ / "devfee.json"));
}

TEST_F(DevfeeAccrual, a_damaged_ledger_is_left_as_it_was) {
  // A list is valid JSON, and devfee::read() hands it out as it is, but an accrual can't add to
  // it. It reports that the fee wasn't saved and leaves the bytes for someone to look at.
  for (const char* text : {"{not json", "[1, 2]", "\"owed\""}) {
    ledger(text);
    EXPECT_EQ(accrue("Rorder", 0.1), "개발비 적립 저장 실패 — 장부 확인 필요\n") << text;
    EXPECT_EQ(testing_support::read_file(app_ / "devfee.json"), text);
  }
}

TEST_F(DevfeeAccrual, accruals_at_the_same_time_lose_no_order) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([this, i] { accrue_quietly("Rorder" + std::to_string(i % 6), 0.01); });
  for (auto& t : threads)
    t.join();
  const Json ledger = stored();
  EXPECT_EQ(ledger["owed"], 0.06);
  ASSERT_EQ(ledger["history"].size(), 6u);
  std::set<std::string> orders;
  for (const Json& row : ledger["history"])
    orders.insert(row["order"].get<std::string>());
  EXPECT_EQ(orders.size(), 6u);
}

TEST_F(DevfeeAccrual, the_history_keeps_its_newest_five_thousand_rows) {
  // A full history: the new row pushes out "old0", so "old1" becomes the first. Dropping a row
  // must not touch the debt, which goes from 50.0 to 50.01.
  Json history = Json::array();
  for (int i = 0; i < 5000; ++i)
    history.push_back({{"order", "old" + std::to_string(i)}, {"rvn", 0.01}, {"at", i}});
  ledger(Json({{"owed", 50.0}, {"sent_total", 0}, {"history", history}}).dump());
  accrue("Rnew", 0.01);
  const Json ledger = stored();
  ASSERT_EQ(ledger["history"].size(), 5000u);
  EXPECT_EQ(ledger["history"][0]["order"], "old1");
  EXPECT_EQ(ledger["history"][4999]["order"], "Rnew");
  EXPECT_EQ(ledger["owed"], 50.01);
}

TEST_F(DevfeeAccrual, a_ledger_without_a_history_list_still_owes_the_fee) {
  // An unreadable "owed" starts from zero, so the debt becomes 0.25. The null history is neither
  // replaced nor filled, which means the fee is owed without a row to show for it.
  ledger(R"({"owed": "odd", "history": null})");
  accrue("Rorder", 0.25);
  EXPECT_EQ(stored()["owed"], 0.25);
  EXPECT_TRUE(stored()["history"].is_null());
}

TEST(DevfeeOutputs, a_transaction_pays_the_fee_address_when_one_output_covers_the_fee) {
  const std::string us = "RfeeAddressOfTheMaker000000000000";
  // Builds one output as the node describes it. A null value leaves the "value" member out
  // altogether, which is the "no value" case below.
  const auto out = [](Json value, Json addresses) {
    Json o = {{"n", 0}, {"scriptPubKey", {{"type", "pubkeyhash"}, {"addresses", std::move(addresses)}}}};
    if (!value.is_null()) o["value"] = std::move(value);
    return o;
  };
  // A satoshi is 0.00000001. 0.099999995 is half of one short of the fee and passes as rounding,
  // 0.09999998 is two short and doesn't. The amount and the address must be met by the same
  // output: a large payment to someone else doesn't help.
  const struct {
    const char* what;
    Json vout;
    int pays;
  } cases[] = {
      {"exact", Json::array({out(0.1, {us})}), 1},
      {"half a satoshi short", Json::array({out(0.099999995, {us})}), 1},
      {"two satoshis short", Json::array({out(0.09999998, {us})}), 0},
      {"another address", Json::array({out(1, {"Rsomeone"})}), 0},
      {"second output", Json::array({out(1, {"Rsomeone"}), out(0.2, {"Rx", us})}), 1},
      {"no value", Json::array({out(nullptr, {us})}), 0},
      {"not a list", Json::object(), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(devfee::tx_pays_us(c.vout, us, 0.1), c.pays) << c.what;
}

}  // namespace
