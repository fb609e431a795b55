// Customers' payments to order addresses, read from the stand-in node's wallet
// and judged: which rows count, confirmations and conflicts, the ceiling for
// handing goods over unconfirmed, and how far back the history is read.
#include "shop/shop_pay.h"

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/ledger.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace {

using testing_support::command;
using testing_support::write_file;

// The rate source the tests put in place of the exchange look-up.
struct Rates {
  std::map<std::string, double> per_currency;  // a missing currency has no rate
  std::vector<std::string> asked;
};

rt::Task<Result<Json>> answer_rate(std::shared_ptr<Rates> rates, std::string currency) {
  rates->asked.push_back(currency);
  const auto it = rates->per_currency.find(currency);
  if (it == rates->per_currency.end()) co_return fail("환율 없음");
  Json out = Json::object();
  out["currency"] = currency;
  out["rate"] = it->second;
  co_return out;
}

class PaymentsIntegration : public wallet_testing::WalletNode {
 protected:
  PaymentsIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}
  // No test here asks the real markets: without a rate of its own a test has none.
  void SetUp() override {
    WalletNode::SetUp();
    shop::set_rate_lookup(no_rate);
  }
  void TearDown() override {
    shop::set_rate_lookup(no_rate);
    WalletNode::TearDown();
  }
  static rt::Task<Result<Json>> no_rate(std::string /*currency*/) { co_return fail("시세를 가져오지 못했습니다."); }

  // 1 RVN is worth `krw` won (and, when given, `other` in another currency).
  std::shared_ptr<Rates> rate(double krw, std::map<std::string, double> more = {}) {
    auto rates = std::make_shared<Rates>();
    rates->per_currency = std::move(more);
    rates->per_currency["KRW"] = krw;
    shop::set_rate_lookup([rates](std::string currency) { return answer_rate(rates, std::move(currency)); });
    return rates;
  }
  std::string address(const std::string& label) {
    return node_.rpc("getnewaddress", Json::array({label})).get<std::string>();
  }
  Json payments(const std::string& addr, std::uint32_t min_conf = 1) {
    auto r = rt::block(shop::incoming_payments(addr, min_conf));
    if (!r) ADD_FAILURE() << r.error();
    return r ? (*r)["payments"] : Json();
  }
  // The one payment row of `addr` among `rows`.
  static Json row_of(const Json& rows, const std::string& addr) {
    Json found;
    for (const auto& r : rows)
      if (r["address"] == addr) {
        EXPECT_TRUE(found.is_null()) << "two rows of " << addr;
        found = r;
      }
    EXPECT_FALSE(found.is_null()) << "no row of " << addr;
    return found;
  }
  std::vector<std::int64_t> listing_skips() {
    std::vector<std::int64_t> skips;
    for (const auto& [m, p] : calls())
      if (m == "listtransactions") skips.push_back(p.at(2).get<std::int64_t>());
    return skips;
  }
};

TEST_F(PaymentsIntegration, only_receive_rows_of_order_labels_count) {
  const struct {
    const char* label;
    bool counts;
  } cases[] = {{"order", true},   {"sell:", true},   {"sell:SW.S.CAFE", true}, {"Order", false},
               {"orders", false}, {"order ", false}, {"sell", false},          {"", false}};
  std::map<std::string, bool> want;
  for (const auto& c : cases) {
    const std::string a = address(c.label);
    pay(a, 1);
    want[a] = c.counts;
  }
  // The wallet paying one of its own order addresses lists a send and a receive row.
  fund(5);
  const std::string own = address("order");
  node_.rpc("sendtoaddress", Json::array({own, 1}));
  want[own] = true;

  const Json rows = payments("");
  std::map<std::string, bool> got;
  for (const auto& [a, counts] : want)
    got[a] = false;
  for (const auto& r : rows) {
    EXPECT_FALSE(got[r["address"].get<std::string>()]) << "listed twice: " << r.dump();
    got[r["address"].get<std::string>()] = true;
  }
  EXPECT_EQ(got, want);
}

TEST_F(PaymentsIntegration, a_given_address_counts_its_receive_rows_whatever_the_label) {
  fund(5);
  const std::string mine = address("Order");
  const std::string other = address("order");
  pay(other, 1);
  const std::string txid = pay(mine, 2);
  node_.rpc("sendtoaddress", Json::array({mine, 1}));  // a send row of it, and another receive
  const Json rows = payments(mine);
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["txid"], txid);
  for (const auto& r : rows)
    EXPECT_EQ(r["address"], mine);
}

TEST_F(PaymentsIntegration, a_row_carries_every_key_in_order) {
  rate(300);
  const std::string a = address("order");
  const std::string txid = pay(a, 1.5, 0);
  const Json rows = payments("");
  ASSERT_EQ(rows.size(), 1u);
  const Json& r = rows[0];
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"txid", "address", "amount", "asset_name", "label", "time",
                                            "confirmations", "settled", "conflicts", "clean_unconfirmed",
                                            "accept_now", "message"}));
  EXPECT_EQ(r["txid"], txid);
  EXPECT_EQ(r["amount"], 1.5);
  EXPECT_EQ(r["asset_name"], nullptr);
  EXPECT_EQ(r["label"], "order");
  EXPECT_TRUE(r["time"].is_number_integer());
  EXPECT_EQ(r["confirmations"], 0);
  EXPECT_EQ(r["settled"], false);
  EXPECT_EQ(r["conflicts"], 0);
  EXPECT_EQ(r["clean_unconfirmed"], true);
  EXPECT_EQ(r["accept_now"], true);
  EXPECT_EQ(r["message"], nullptr);
}

TEST_F(PaymentsIntegration, the_minimum_decides_settled_and_one_confirmation_accepts) {
  const std::string none = address("order");
  const std::string one = address("order");
  const std::string six = address("order");
  pay(none, 1, 0);
  pay(one, 1, 1);
  pay(six, 1, 6);
  const struct {
    std::uint32_t min_conf;
    bool none, one, six;
  } cases[] = {{0, true, true, true}, {1, false, true, true}, {6, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_conf);
    const Json rows = payments("", c.min_conf);
    EXPECT_EQ(row_of(rows, none)["settled"], c.none);
    EXPECT_EQ(row_of(rows, one)["settled"], c.one);
    EXPECT_EQ(row_of(rows, six)["settled"], c.six);
    // No rate: nothing is taken before its first confirmation, whatever the minimum.
    EXPECT_EQ(row_of(rows, none)["accept_now"], false);
    EXPECT_EQ(row_of(rows, one)["accept_now"], true);
    EXPECT_EQ(row_of(rows, six)["confirmations"], 6);
  }
}

// 30,000 won at 300 won per RVN is 100 RVN, whatever currency the shop prices
// in: the ceiling is always converted with the won rate.
TEST_F(PaymentsIntegration, an_unconfirmed_payment_is_taken_up_to_30000_won_worth) {
  const std::string at = address("order");
  const std::string above = address("order");
  pay(at, 100, 0);
  pay(above, 100.00000001, 0);
  const struct {
    const char* label;
    const char* currency;  // nullptr: none stored (won)
    bool rated;
    int peers;
    bool at_accepted;
  } cases[] = {
      {"won shop", nullptr, true, 8, true},  {"dollar shop", "usd", true, 8, true},
      {"euro shop", "EUR", true, 8, true},   {"no rate", nullptr, false, 8, false},
      {"no peers", nullptr, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(app_ / "shop.json", c.currency ? Json{{"currency", c.currency}}.dump() : "{}");
    // The shop's own currency is worth far more per RVN than the won: a ceiling
    // of 30,000 of it would take almost any payment.
    const auto rates = c.rated ? rate(300, {{"USD", 0.02}, {"EUR", 0.018}}) : nullptr;
    if (!c.rated) shop::set_rate_lookup(no_rate);
    set({{"peers", {{"in", 0}, {"out", c.peers}}}});
    const Json rows = payments("");
    EXPECT_EQ(row_of(rows, at)["accept_now"], c.at_accepted);
    EXPECT_EQ(row_of(rows, above)["accept_now"], false);
    EXPECT_EQ(row_of(rows, above)["clean_unconfirmed"], true);
    if (rates) {
      EXPECT_EQ(rates->asked, std::vector<std::string>{"KRW"});
    }
  }
}

TEST_F(PaymentsIntegration, a_conflicted_payment_is_never_taken) {
  rate(300);
  const std::string a = address("order");
  const std::string txid = pay(a, 1, 0);
  node_.rpc("standin_conflict", Json::array({{{"txid", txid}, {"mine", false}}}));  // seen, still waiting
  Json r = row_of(payments(""), a);
  EXPECT_EQ(r["confirmations"], 0);
  EXPECT_EQ(r["conflicts"], 1);
  EXPECT_EQ(r["clean_unconfirmed"], false);
  EXPECT_EQ(r["accept_now"], false);

  node_.rpc("standin_mine");  // the other spend wins
  for (std::uint32_t min_conf : {0u, 1u}) {
    r = row_of(payments("", min_conf), a);
    EXPECT_EQ(r["confirmations"], -1);
    EXPECT_EQ(r["settled"], false) << min_conf;
    EXPECT_EQ(r["clean_unconfirmed"], false);
    EXPECT_EQ(r["accept_now"], false);
  }
}

// An asset sent to an order address never pays an RVN order: listed with its
// amount as the node gave it, but neither settled nor taken.
TEST_F(PaymentsIntegration, asset_rows_are_listed_but_never_settle_or_accept) {
  rate(300);
  set({{"assets", {{"CAFE", {{"amount", 1000}, {"units", 0}}}}}});
  const std::string coins = address("order");
  const std::string units = address("sell:CAFE");
  const std::string waiting = address("order");
  pay(coins, 3, 2);
  pay(units, 3, 2, "CAFE");
  pay(waiting, 1, 0, "CAFE");
  const Json rows = payments("", 0);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  const Json a = row_of(rows, units);
  EXPECT_EQ(a["asset_name"], "CAFE");
  EXPECT_EQ(a["amount"], 3);
  EXPECT_EQ(a["confirmations"], 2);
  EXPECT_EQ(a["settled"], false);
  EXPECT_EQ(a["accept_now"], false);
  EXPECT_EQ(row_of(rows, waiting)["accept_now"], false);
  EXPECT_EQ(row_of(rows, waiting)["clean_unconfirmed"], true);
  EXPECT_EQ(row_of(rows, coins)["settled"], true);
  EXPECT_EQ(row_of(rows, coins)["accept_now"], true);
}

// A paid order is not judged unpaid because newer rows pushed its payment out
// of the node's first page.
TEST_F(PaymentsIntegration, a_payment_behind_more_than_100_newer_rows_is_found) {
  const std::string a = address("order");
  const std::string txid = pay(a, 2, 1);
  const std::string busy = address("shelf");
  node_.rpc("standin_pay", Json::array({{{"address", busy}, {"amount", 0.1}, {"outputs", 150}}}));

  clear_requests();
  Json rows = payments(a);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["txid"], txid);
  EXPECT_EQ(rows[0]["settled"], true);
  EXPECT_EQ(listing_skips(), (std::vector<std::int64_t>{0, 100}));

  clear_requests();
  rows = payments("");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["txid"], txid);
  EXPECT_EQ(listing_skips(), (std::vector<std::int64_t>{0, 100}));
}

TEST_F(PaymentsIntegration, the_history_is_read_back_two_days_for_all_orders_and_further_for_one) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string old_order = address("order");
  const std::string shelf = address("shelf");
  set({{"clock", now - 3 * 86'400}});
  const std::string old_txid = pay(old_order, 1, 1);
  node_.rpc("standin_pay", Json::array({{{"address", shelf}, {"amount", 0.1}, {"outputs", 100}}}));
  set({{"clock", nullptr}});
  node_.rpc("standin_pay", Json::array({{{"address", shelf}, {"amount", 0.1}, {"outputs", 150}}}));

  // The second page reaches rows three days old: no open order can be paid further back.
  clear_requests();
  EXPECT_EQ(payments(""), Json::array());
  EXPECT_EQ(listing_skips(), (std::vector<std::int64_t>{0, 100}));
  // One order's address is looked for until its rows turn up.
  clear_requests();
  const Json rows = payments(old_order);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["txid"], old_txid);
  EXPECT_EQ(listing_skips(), (std::vector<std::int64_t>{0, 100, 200}));
}

TEST_F(PaymentsIntegration, an_address_never_paid_reads_at_most_20_pages) {
  const std::string unpaid = address("order");
  node_.rpc("standin_pay",
            Json::array({{{"address", address("shelf")}, {"amount", 0.1}, {"outputs", 2500}}}));
  clear_requests();
  EXPECT_EQ(payments(unpaid), Json::array());
  EXPECT_EQ(listing_skips().size(), 20u);
  EXPECT_EQ(listing_skips().back(), 1900);
}

TEST_F(PaymentsIntegration, only_an_unreadable_transaction_list_fails_the_call) {
  rate(300);
  const std::string a = address("order");
  pay(a, 1, 0);

  fault({{"method", "getconnectioncount"}, {"mode", "error"}, {"code", -1}, {"message", "boom"}});
  Json r = row_of(payments(""), a);
  EXPECT_EQ(r["accept_now"], false) << "offline";

  fault({{"method", "listtransactions"}, {"mode", "null_result"}});
  EXPECT_EQ(payments(""), Json::array());

  fault({{"method", "listtransactions"}, {"mode", "error"}, {"code", -18}, {"message", "Wallet not loaded"}});
  const auto failed = command("incoming_payments", {{"address", ""}, {"minConf", 1}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Wallet not loaded"), std::string::npos) << failed.error();

  const auto answered = command("incoming_payments", {{"address", a}, {"minConf", 0}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ((*answered)["payments"][0]["settled"], true);
}

}  // namespace

// The desk's ledger sweep asks the node about each open order: a paid order
// becomes one sale row with its payment, an unpaid one keeps waiting, and a
// second sweep writes nothing more.
TEST_F(PaymentsIntegration, the_ledger_sweep_turns_a_paid_order_into_one_sale_row) {
  const std::string paid = address("order");
  const std::string unpaid = address("order");
  const Json quote = {{"amount", 9000},     {"currency", "KRW"}, {"symbol", "₩"},  {"rvn", 300.0},
                      {"rate", 30.0},       {"sources", {"업비트"}}, {"unstable", false}, {"direct", true}};
  const Json items = Json::array({{{"name", "아메리카노"}, {"qty", 2}, {"price", 4500}}});
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_TRUE(ledger::open_order(paid, items, quote, now, std::string("3")));
  ASSERT_TRUE(ledger::open_order(unpaid, items, quote, now, std::nullopt));
  const std::string txid = pay(paid, 300);

  const Json first = rt::block(ledger::ledger_sweep(1));
  EXPECT_EQ(first, (Json{{"settled", 1}, {"waiting", 1}, {"left", 0}}));
  const Json again = rt::block(ledger::ledger_sweep(1));
  EXPECT_EQ(again, (Json{{"settled", 0}, {"waiting", 1}, {"left", 0}}));

  const Json open = ledger::ledger_pending();
  ASSERT_EQ(open["count"], 1);
  EXPECT_EQ(open["orders"][0]["address"], unpaid);
  // Today in UTC, with a day on either side against a date change mid-test.
  const std::int64_t day = now / 86'400;
  const auto ymd = [](std::int64_t days) {
    const std::time_t t = static_cast<std::time_t>(days * 86'400);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return static_cast<std::int64_t>((tm.tm_year + 1900) * 10'000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
  };
  const Json report = ledger::ledger_range(ymd(day - 1), ymd(day + 1), 0, std::nullopt);
  ASSERT_EQ(report["sales"], 1) << report.dump();
  const Json& row = report["rows"][0];
  EXPECT_EQ(row["address"], paid);
  EXPECT_EQ(row["txid"], txid);
  EXPECT_EQ(row["confirmations"], 1);
  EXPECT_EQ(row["amount"], 9000);
  EXPECT_EQ(row["table"], "3");
}
