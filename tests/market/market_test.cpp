// Market purchases: the page's amounts and memo, the inspection of the node's
// funded transaction, and the whole purchase against the stand-in node.
#include "market/market.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_in.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;

// --- amounts and memo --------------------------------------------------------

TEST(MarketAtoms, parse_atoms_reads_plain_digits_only) {
  const struct {
    const char* text;
    bool allow_zero;
    std::optional<market::Atoms> atoms;
  } cases[] = {
      {"150000000", false, 150000000},
      {" +25 ", true, 25},
      {"\t7\n", false, 7},
      {"0", true, 0},
      {"0", false, std::nullopt},
      {"2100000000000000000", false, 2100000000000000000ULL},
      {"2100000000000000001", false, std::nullopt},
      {"18446744073709551616", false, std::nullopt},  // beyond 64 bits
      {"99999999999999999999999", false, std::nullopt},
      {"-5", true, std::nullopt},
      {"1.5", false, std::nullopt},
      {"1e3", false, std::nullopt},
      {"1 000", false, std::nullopt},
      {"", true, std::nullopt},
      {"+", true, std::nullopt},
      {"-", true, std::nullopt},
      {"++1", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = market::parse_atoms(c.text, c.allow_zero);
    if (c.atoms) {
      ASSERT_TRUE(got) << '"' << c.text << '"';
      EXPECT_EQ(*got, *c.atoms) << '"' << c.text << '"';
    } else {
      ASSERT_FALSE(got) << '"' << c.text << '"';
      EXPECT_EQ(got.error(), "금액이 올바르지 않아요.") << '"' << c.text << '"';
    }
  }
}

TEST(MarketAtoms, node_amounts_become_atoms_without_float_error) {
  const struct {
    Json value;
    std::optional<market::Atoms> atoms;
  } cases[] = {
      {Json("1.00000001"), 100000001},
      {Json("0.00000001"), 1},
      {Json("1e-8"), 1},
      {Json("1.5E+2"), 15000000000ULL},
      {Json("0.29"), 29000000},
      {Json("21000000000.00000000"), 2100000000000000000ULL},
      {Json("21000000000.00000001"), 2100000000000000001ULL},  // one atom no double can tell apart
      {Json("0.000000005"), 1},                                // half an atom rounds away from zero
      {Json("0.000000004"), 0},
      {Json("-0.0"), 0},
      {Json(3), 300000000},
      {Json("99999999999999999999.5"), std::numeric_limits<market::Atoms>::max()},
      {Json("-0.00000001"), std::nullopt},
      {Json(0.29), std::nullopt},  // a double has already lost the node's digits
      {Json("abc"), std::nullopt},
      {Json(".5"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = market::atoms_of_rvn(c.value);
    EXPECT_EQ(got, c.atoms) << c.value.dump();
  }
  EXPECT_EQ(market::rvn_text(150000000), "1.50000000");
  EXPECT_EQ(market::rvn_text(1), "0.00000001");
  EXPECT_EQ(market::rvn_text(2100000000000000000ULL), "21000000000.00000000");
}

TEST(MarketPlan, memo_shape_and_addresses_are_checked_in_order) {
  const std::string seller = "RSeller";
  const struct {
    std::string memo;
    std::optional<std::string> fee;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"6a02abcd", std::nullopt, nullptr},
      {"6a4b" + std::string(150, 'e'), "RFee", nullptr},               // 154 characters, N = 75
      {"6a01ab", std::nullopt, "기록(메모) 모양이 올바르지 않아요."},  // 6 characters
      {"6a4c" + std::string(152, 'e'), std::nullopt, "기록(메모) 모양이 올바르지 않아요."},  // 156
      {"6a02ABCD", std::nullopt, "기록(메모) 모양이 올바르지 않아요."},
      {"6a03abcd", std::nullopt, "기록(메모) 모양이 올바르지 않아요."},  // announces three, two follow
      {"6b02abcd", std::nullopt, "기록(메모) 모양이 올바르지 않아요."},
      {"6a02abcd", "RSeller", "판매자 주소와 수수료 주소가 같아서 만들지 않았어요."},
      // The memo is judged first.
      {"6a03abcd", "RSeller", "기록(메모) 모양이 올바르지 않아요."},
  };
  for (const auto& c : cases) {
    const auto got = market::validate_plan_inputs(seller, c.fee, c.memo);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.memo << ": " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got) << c.memo;
      EXPECT_EQ(got.error(), c.error) << c.memo;
    }
  }
}

// --- inspection ---------------------------------------------------------------

// Values as the exact reading of the node's answer gives them.
Json exact(const std::string& number) {
  return json_in::parse_exact(number).value();
}

Json pkh(const std::string& address, const std::string& value) {
  return {{"value", exact(value)},
          {"scriptPubKey", {{"type", "pubkeyhash"}, {"hex", "76a914..88ac"}, {"addresses", {address}}}}};
}

Json memo_out(const std::string& script, const std::string& value = "0") {
  return {{"value", exact(value)}, {"scriptPubKey", {{"type", "nulldata"}, {"hex", script}}}};
}

Json decoded_of(std::vector<Json> outs) {
  Json vout = Json::array();
  for (auto& o : outs)
    vout.push_back(std::move(o));
  return {{"vout", vout}};
}

class MarketInspect : public ::testing::Test {
 protected:
  market::Expected plan_with_fee() const {
    market::Expected p;
    p.seller_address = "RSeller";
    p.memo_script = memo_;
    p.fee_address = "RFee";
    p.seller_atoms = 150000000;
    p.fee_atoms = 2500000;
    return p;
  }
  std::function<bool(const std::string&)> own_ = [](const std::string& a) {
    return a == "RMine" || a == "RMine2";
  };
  std::string memo_ = "6a04deadbeef";
};

TEST_F(MarketInspect, describes_each_output_in_transaction_order) {
  const Json decoded =
      decoded_of({pkh("RMine", "3.25"), pkh("RSeller", "1.5"), memo_out(memo_), pkh("RFee", "0.025")});
  const auto got = market::inspect_decoded(decoded, plan_with_fee(), own_);
  ASSERT_TRUE(got) << got.error();
  const Json want = Json::parse(R"([
    {"role": "change", "address": "RMine", "atoms": "325000000"},
    {"role": "seller", "address": "RSeller", "atoms": "150000000"},
    {"role": "memo", "address": null, "atoms": "0"},
    {"role": "fee", "address": "RFee", "atoms": "2500000"}])");
  EXPECT_EQ(*got, want);
  EXPECT_EQ(testing_support::keys_in_order((*got)[0]),
            (std::vector<std::string>{"role", "address", "atoms"}));
}

TEST_F(MarketInspect, refuses_every_transaction_that_differs_from_the_plan) {
  market::Expected no_fee = plan_with_fee();
  no_fee.fee_address.reset();
  no_fee.fee_atoms = 0;
  const auto with_fee = plan_with_fee();
  const auto seller = pkh("RSeller", "1.5");
  const auto fee = pkh("RFee", "0.025");
  const auto memo = memo_out(memo_);
  const struct {
    const char* what;
    Json decoded;
    const market::Expected* plan;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"exact funding, no change", decoded_of({seller, memo, fee}), &with_fee, nullptr},
      {"no fee planned", decoded_of({seller, memo, pkh("RMine", "1")}), &no_fee, nullptr},
      {"change to a stranger", decoded_of({seller, memo, fee, pkh("RStranger", "1")}), &with_fee,
       "거스름이 내 지갑이 아닌 곳으로 가서 만들지 않았어요."},
      {"two changes", decoded_of({seller, memo, fee, pkh("RMine", "1"), pkh("RMine2", "1")}), &with_fee,
       "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요."},
      {"memo carries value", decoded_of({seller, memo_out(memo_, "0.00000001"), fee}), &with_fee,
       "거래의 기록(메모)이 약속과 달라서 만들지 않았어요."},
      {"other memo", decoded_of({seller, memo_out("6a04deadbeee"), fee}), &with_fee,
       "거래의 기록(메모)이 약속과 달라서 만들지 않았어요."},
      {"seller short one atom", decoded_of({pkh("RSeller", "1.49999999"), memo, fee}), &with_fee,
       "판매자에게 가는 금액이 약속과 달라서 만들지 않았어요."},
      {"fee differs", decoded_of({seller, memo, pkh("RFee", "0.02500001")}), &with_fee,
       "수수료 금액이 약속과 달라서 만들지 않았어요."},
      {"fee missing", decoded_of({seller, memo}), &with_fee,
       "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요."},
      {"seller twice", decoded_of({seller, seller, memo, fee}), &with_fee,
       "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요."},
      {"no memo", decoded_of({seller, fee}), &with_fee,
       "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요."},
      {"empty", decoded_of({}), &with_fee, "거래의 받는 곳 구성이 약속과 달라서 만들지 않았어요."},
      {"script hash output",
       decoded_of({seller,
                   memo,
                   fee,
                   {{"value", 1}, {"scriptPubKey", {{"type", "scripthash"}, {"addresses", {"rX"}}}}}}),
       &with_fee, "거래에 예상하지 못한 출력이 있어서 만들지 않았어요."},
      {"asset transfer output",
       decoded_of({seller,
                   memo,
                   fee,
                   {{"value", 0}, {"scriptPubKey", {{"type", "transfer_asset"}, {"addresses", {"RMine"}}}}}}),
       &with_fee, "거래에 예상하지 못한 출력이 있어서 만들지 않았어요."},
      {"two addresses",
       decoded_of({{{"value", "1.5"},
                    {"scriptPubKey", {{"type", "pubkeyhash"}, {"addresses", {"RSeller", "RFee"}}}}}}),
       &with_fee, "출력 주소를 읽지 못했어요."},
      {"negative value", decoded_of({pkh("RSeller", "-1.5"), memo, fee}), &with_fee,
       "거래 금액을 읽지 못했어요."},
      {"value not a number", decoded_of({{{"value", "1.5 RVN"}, {"scriptPubKey", seller["scriptPubKey"]}}}),
       &with_fee, "거래 금액을 읽지 못했어요."},
      {"value read through a double",
       decoded_of({{{"value", 1.5}, {"scriptPubKey", seller["scriptPubKey"]}}}), &with_fee,
       "거래 금액을 읽지 못했어요."},
      {"no script", decoded_of({{{"value", 1.5}}}), &with_fee, "거래를 읽지 못했어요."},
      {"no vout", Json::object(), &with_fee, "거래를 읽지 못했어요."},
  };
  for (const auto& c : cases) {
    const auto got = market::inspect_decoded(c.decoded, *c.plan, own_);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.what << ": " << (got ? "" : got.error());
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

// --- the whole purchase against the stand-in ------------------------------------

constexpr const char* kMemo = "6a04deadbeef";

class MarketPurchaseIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Two outside addresses of the main chain, written by an independent encoder.
    const Json enc =
        oracle::run("address.mjs", {{"encode", {"3c" + std::string(40, '1'), "3c" + std::string(40, '2')}}});
    seller_ = enc["encode"][0].get<std::string>();
    fee_ = enc["encode"][1].get<std::string>();
  }

  void SetUp() override {
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json funds = node_.rpc("getnewaddress", Json::array({""}));
    node_.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 50}, {"confirmations", 6}}}));
    market::market_purchase_cancel();
    market::set_clock_for_tests(nullptr);
    market::register_commands(table_);
  }
  void TearDown() override {
    market::set_clock_for_tests(nullptr);
    market::market_purchase_cancel();
  }

  lib::Answer prepare(const std::string& seller_atoms = "150000000",
                      const std::string& fee_atoms = "2500000") {
    return testing_support::command(table_, "market_purchase_prepare",
                                    {{"asset", "SW.M.CANDLE"},
                                     {"sellerAddress", seller_},
                                     {"sellerAtoms", seller_atoms},
                                     {"feeAddress", fee_},
                                     {"feeAtoms", fee_atoms},
                                     {"memoScript", kMemo}});
  }
  lib::Answer send(const std::string& id, std::optional<std::string> pass = std::nullopt) {
    Json args = {{"id", id}};
    if (pass) args["passphrase"] = *pass;
    return testing_support::command(table_, "market_purchase_send", args);
  }
  int requests_of(const std::string& method) {
    int n = 0;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == method) ++n;
    return n;
  }

  // The wallet's newest send, as the node lists it.
  std::string lost_txid() {
    std::string txid;
    for (const auto& t : node_.rpc("listtransactions", Json::array({"*", 50})))
      if (t.value("category", "") == "send") txid = t.value("txid", "");
    return txid;
  }

  // The signed bytes of the newest "sendrawtransaction" the node was asked.
  std::string last_sent_hex() {
    std::string hex;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == "sendrawtransaction") hex = r["params"][0].get<std::string>();
    return hex;
  }
  // The node's refusal of the bytes sent again by someone else; empty when it takes them.
  std::string refusal_of(const std::string& hex) {
    try {
      node_.rpc("sendrawtransaction", Json::array({hex}));
      return {};
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }
  lib::Answer ack(const std::string& txid) {
    return testing_support::command(table_, "market_purchase_ack", {{"txid", txid}});
  }
  lib::Answer open_now() { return testing_support::command(table_, "market_purchase_open", Json::object()); }
  bool journal_open() {
    return payout_guard::open_payout(sends::ledger_folder(), market::kJournalKind).value().has_value();
  }

  static inline std::string seller_;
  static inline std::string fee_;
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  lib::Table table_;
};

TEST_F(MarketPurchaseIntegration, pays_exactly_the_inspected_outputs_once) {
  const auto prepared = prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  const Json& p = *prepared;
  EXPECT_EQ(testing_support::keys_in_order(p),
            (std::vector<std::string>{"id", "asset", "outputs", "network_fee_atoms", "total_atoms",
                                      "seller_atoms", "fee_atoms", "chain", "expires_secs"}));
  EXPECT_EQ(p["id"].get<std::string>().size(), 24u);
  EXPECT_EQ(p["chain"], "main");
  EXPECT_EQ(p["expires_secs"], 300);
  EXPECT_EQ(p["seller_atoms"], "150000000");
  EXPECT_EQ(p["fee_atoms"], "2500000");
  const auto network_fee = market::parse_atoms(p["network_fee_atoms"].get<std::string>(), true);
  ASSERT_TRUE(network_fee);
  EXPECT_GT(*network_fee, 0u);
  EXPECT_EQ(p["total_atoms"], std::to_string(150000000 + 2500000 + *network_fee));
  std::vector<std::string> roles;
  for (const auto& o : p["outputs"])
    roles.push_back(o["role"].get<std::string>());
  std::sort(roles.begin(), roles.end());
  EXPECT_EQ(roles, (std::vector<std::string>{"change", "fee", "memo", "seller"}));
  EXPECT_EQ(requests_of("signrawtransaction"), 0) << "preparing signs nothing";

  const auto sent = send(p["id"].get<std::string>());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(testing_support::keys_in_order(*sent), (std::vector<std::string>{"txid", "summary"}));
  EXPECT_EQ((*sent)["summary"], p);
  const std::string txid = (*sent)["txid"].get<std::string>();

  // The bytes the node holds, re-read by an independent decoder.
  const std::string raw = node_.rpc("getrawtransaction", Json::array({txid, false})).get<std::string>();
  EXPECT_EQ(market::txid_of_hex(raw), txid);
  const Json read = oracle::run("market_purchase.mjs", {{"raw", raw}});
  EXPECT_EQ(read["txid"], txid);
  ASSERT_EQ(read["outputs"].size(), p["outputs"].size());
  int sellers = 0, fees = 0, memos = 0, changes = 0;
  std::uint64_t change_atoms = 0;
  for (std::size_t i = 0; i < read["outputs"].size(); ++i) {
    const Json& o = read["outputs"][i];
    const Json& described = p["outputs"][i];
    if (o["kind"] == "op_return") {
      ++memos;
      EXPECT_EQ(o["script"], kMemo);
      EXPECT_EQ(o["atoms"], "0");
      EXPECT_EQ(described["role"], "memo");
      continue;
    }
    ASSERT_EQ(o["kind"], "pkh") << o.dump();
    EXPECT_EQ(o["address"], described["address"]);
    EXPECT_EQ(o["atoms"], described["atoms"]);
    if (o["address"] == seller_) {
      ++sellers;
      EXPECT_EQ(o["atoms"], "150000000");
    } else if (o["address"] == fee_) {
      ++fees;
      EXPECT_EQ(o["atoms"], "2500000");
    } else {
      ++changes;
      change_atoms = std::stoull(o["atoms"].get<std::string>());
      EXPECT_EQ(node_.rpc("validateaddress", Json::array({o["address"]}))["ismine"], true);
    }
  }
  EXPECT_EQ(std::vector<int>({sellers, fees, memos, changes}), std::vector<int>({1, 1, 1, 1}));
  EXPECT_GT(change_atoms, 0u);

  // Sent once: the slot is empty now.
  const auto again = send(p["id"].get<std::string>());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), market::kNothingHeld);
  EXPECT_EQ(requests_of("sendrawtransaction"), 1);
  EXPECT_EQ(requests_of("walletpassphrase"), 0) << "an unencrypted wallet is never unlocked";
  EXPECT_EQ(requests_of("walletlock"), 0);
}

TEST_F(MarketPurchaseIntegration, an_unknown_send_outcome_blocks_paying_again) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  const auto sent = send((*first)["id"].get<std::string>());
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with(vezav::kSentUnknown)) << sent.error();
  EXPECT_EQ(node_.rpc("getmempoolinfo")["size"], 1) << "the node did take the payment";

  // The page offers the same product again: a fresh preparation succeeds, its send does not.
  const auto second = prepare();
  ASSERT_TRUE(second) << second.error();
  const auto repeat = send((*second)["id"].get<std::string>());
  ASSERT_FALSE(repeat) << repeat->dump();
  EXPECT_EQ(repeat.error(), payout_guard::kUnconfirmed);
  EXPECT_EQ(requests_of("sendrawtransaction"), 1) << "no second payment reached the node";
  EXPECT_EQ(node_.rpc("getmempoolinfo")["size"], 1);
}

TEST_F(MarketPurchaseIntegration, a_lost_answer_stops_blocking_once_its_transaction_is_mined) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  const auto lost = send((*first)["id"].get<std::string>());
  ASSERT_FALSE(lost);
  ASSERT_TRUE(lost.error().starts_with(vezav::kSentUnknown)) << lost.error();
  ASSERT_EQ(node_.rpc("getmempoolinfo")["size"], 1);
  const std::string txid = lost_txid();
  ASSERT_EQ(txid.size(), 64u);

  // Still only in the mempool: the page is shown the open purchase, and a
  // second purchase is refused.
  const auto seen = testing_support::command(table_, "market_purchase_open", Json::object());
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(*seen, (Json{{"open", true}, {"asset", "SW.M.CANDLE"}, {"txid", txid}, {"confirmations", 0}, {"node", "knows"}}));
  const auto early = prepare();
  ASSERT_TRUE(early) << early.error();
  const auto refused = send((*early)["id"].get<std::string>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), payout_guard::kUnconfirmed);

  // Mined: the next purchase goes through without the owner doing anything.
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  const auto again = prepare("100000000");
  ASSERT_TRUE(again) << again.error();
  const auto bought = send((*again)["id"].get<std::string>());
  ASSERT_TRUE(bought) << bought.error();
  EXPECT_NE((*bought)["txid"], txid);
  EXPECT_EQ(requests_of("sendrawtransaction"), 2);
  const auto after = testing_support::command(table_, "market_purchase_open", Json::object());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, (Json{{"open", false}}));
}

TEST_F(MarketPurchaseIntegration, the_page_sees_a_mined_lost_purchase_closed) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  ASSERT_FALSE(send((*first)["id"].get<std::string>()));
  const std::string txid = lost_txid();
  ASSERT_EQ(txid.size(), 64u);
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  const auto closed = testing_support::command(table_, "market_purchase_open", Json::object());
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, (Json{{"open", false}, {"closed", txid}}));
  EXPECT_EQ(payout_guard::open_payout(sends::ledger_folder(), market::kJournalKind).value(), std::nullopt);
}

TEST_F(MarketPurchaseIntegration, the_owner_acknowledges_a_lost_purchase_that_is_not_mined) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  ASSERT_FALSE(send((*first)["id"].get<std::string>()));
  const std::string txid = lost_txid();
  ASSERT_EQ(txid.size(), 64u);

  // The owner's word counts only for the purchase the page was shown.
  const auto other = testing_support::command(table_, "market_purchase_ack", {{"txid", std::string(64, 'a')}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), market::kOtherOpen);
  const auto acked = testing_support::command(table_, "market_purchase_ack", {{"txid", txid}});
  ASSERT_TRUE(acked) << acked.error();
  EXPECT_EQ(*acked, (Json{{"open", false}}));
  // Acknowledged twice (a second press) is no error.
  EXPECT_TRUE(testing_support::command(table_, "market_purchase_ack", {{"txid", txid}}));

  const auto again = prepare("100000000");
  ASSERT_TRUE(again) << again.error();
  const auto bought = send((*again)["id"].get<std::string>());
  ASSERT_TRUE(bought) << bought.error();
  EXPECT_EQ(requests_of("sendrawtransaction"), 2);
}

TEST_F(MarketPurchaseIntegration, a_node_that_cannot_answer_keeps_a_lost_purchase_open) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  ASSERT_FALSE(send((*first)["id"].get<std::string>()));
  const std::string txid = lost_txid();
  ASSERT_EQ(txid.size(), 64u);

  // The wallet is still loading: the node cannot say whether it holds the payment.
  node_.rpc("standin_fault", Json::array({Json{{"method", "gettransaction"},
                                               {"mode", "error"},
                                               {"code", -28},
                                               {"message", "Loading wallet..."},
                                               {"times", 0}}}));
  const auto seen = open_now();
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->value("node", Json()), "silent");
  EXPECT_EQ((*seen)["confirmations"], nullptr);
  const auto refused = ack(txid);
  ASSERT_FALSE(refused) << "closed while the node could not answer";
  EXPECT_TRUE(refused.error().starts_with(market::kNodeSilent)) << refused.error();
  EXPECT_NE(refused.error().find("Loading wallet..."), std::string::npos) << refused.error();
  EXPECT_TRUE(journal_open());
  const auto second = prepare();
  ASSERT_TRUE(second) << second.error();
  const auto repeat = send((*second)["id"].get<std::string>());
  ASSERT_FALSE(repeat);
  EXPECT_EQ(repeat.error(), payout_guard::kUnconfirmed);

  // The node answers again and the payment is in a block: closed as sent.
  node_.rpc("standin_fault", Json::array({Json{{"method", "gettransaction"}, {"mode", "none"}}}));
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  const auto closed = ack(txid);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(journal_open());

  // One more purchase pays once; the lost one was paid once too.
  const auto third = prepare("100000000");
  ASSERT_TRUE(third) << third.error();
  const auto bought = send((*third)["id"].get<std::string>());
  ASSERT_TRUE(bought) << bought.error();
  EXPECT_EQ(requests_of("sendrawtransaction"), 2);
  EXPECT_EQ(node_.rpc("standin_sends", Json::array({Json{{"address", seller_}}})), 2);
  EXPECT_EQ(node_.rpc("gettransaction", Json::array({txid}))["confirmations"], 1);
}

TEST_F(MarketPurchaseIntegration, a_purchase_closed_as_not_sent_can_never_be_mined_beside_the_next) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  // The answer is lost and the node never took the payment.
  node_.rpc("standin_fault",
            Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "close"}, {"times", 1}}}));
  const auto lost = send((*first)["id"].get<std::string>());
  ASSERT_FALSE(lost);
  ASSERT_TRUE(lost.error().starts_with(vezav::kSentUnknown)) << lost.error();
  const std::string lost_hex = last_sent_hex();
  const auto lost_txid = market::txid_of_hex(lost_hex);
  ASSERT_TRUE(lost_txid);
  const auto seen = open_now();
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->value("node", Json()), "unknown");
  EXPECT_EQ((*seen)["txid"], *lost_txid);

  // A larger coin arrives, which the node would fund the next purchase from.
  const Json more = node_.rpc("getnewaddress", Json::array({""}));
  node_.rpc("standin_pay", Json::array({Json{{"address", more}, {"amount", 200}, {"confirmations", 6}}}));
  const auto closed = ack(*lost_txid);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_FALSE(journal_open());

  const auto second = prepare("100000000");
  ASSERT_TRUE(second) << second.error();
  const auto bought = send((*second)["id"].get<std::string>());
  ASSERT_TRUE(bought) << bought.error();

  // Whoever still holds the lost bytes cannot get them mined now, nor after a block.
  EXPECT_NE(refusal_of(lost_hex), "") << "the lost purchase could still be paid beside the next";
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  EXPECT_NE(refusal_of(lost_hex), "");
  EXPECT_EQ(node_.rpc("gettransaction", Json::array({(*bought)["txid"]}))["confirmations"], 1);

  // Once a sent purchase shares a coin with it, the lost one binds no later purchase.
  const auto third = prepare("100000000");
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(send((*third)["id"].get<std::string>()));
}

TEST_F(MarketPurchaseIntegration, a_closed_purchase_whose_coin_a_waiting_send_spent_waits_for_a_block) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc("standin_fault",
            Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "close"}, {"times", 1}}}));
  ASSERT_FALSE(send((*first)["id"].get<std::string>()));
  const auto lost_txid = market::txid_of_hex(last_sent_hex());
  ASSERT_TRUE(lost_txid);
  ASSERT_TRUE(ack(*lost_txid));
  // The wallet, which never saw the lost purchase, spends its coin elsewhere.
  const Json away = oracle::run("address.mjs", {{"encode", {"3c" + std::string(40, '3')}}})["encode"][0];
  node_.rpc("sendtoaddress", Json::array({away, 1}));

  const auto early = prepare("100000000");
  ASSERT_FALSE(early) << early->dump();
  EXPECT_EQ(early.error(), market::kWaitForBlock);

  // In a block, that spend rules the lost purchase out for good.
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  const auto later = prepare("100000000");
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(send((*later)["id"].get<std::string>()));
}

TEST_F(MarketPurchaseIntegration, a_conflicted_purchase_stays_open_until_the_other_spend_is_buried) {
  const auto first = prepare();
  ASSERT_TRUE(first) << first.error();
  node_.rpc(
      "standin_fault",
      Json::array({Json{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  ASSERT_FALSE(send((*first)["id"].get<std::string>()));
  const std::string txid = lost_txid();
  ASSERT_EQ(txid.size(), 64u);
  node_.rpc("standin_conflict", Json::array({Json{{"txid", txid}}}));

  const auto seen = open_now();
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->value("node", Json()), "conflicted");
  EXPECT_EQ((*seen)["confirmations"], -1);
  const std::string said =
      "이 결제는 같은 돈을 쓴 다른 거래에 밀려 지금은 블록에 없어요. 블록이 바뀌면 다시 들어갈 수 있어서 닫지 "
      "않았어요. 홈의 「최근 거래」에서 확인해 주세요. 그 다른 거래 위로 블록이 6개 쌓이면(보통 6분쯤) 닫을 수 "
      "있어요.";
  const auto refused = ack(txid);
  ASSERT_FALSE(refused) << "a conflicted purchase was closed";
  EXPECT_EQ(refused.error(), said);
  EXPECT_TRUE(journal_open());

  // Five blocks deep the other spend may still be undone; six deep, the
  // purchase can no longer be mined and the owner's word closes it.
  node_.rpc("standin_mine", Json::array({{{"blocks", 4}}}));
  EXPECT_EQ((*open_now())["confirmations"], -5);
  EXPECT_EQ(ack(txid).error(), said);
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  const auto closed = ack(txid);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, Json({{"open", false}}));
  EXPECT_FALSE(journal_open());

  // Its coin is spent in a block: it binds no later purchase, paid from a new coin.
  const Json more = node_.rpc("getnewaddress", Json::array({""}));
  node_.rpc("standin_pay", Json::array({Json{{"address", more}, {"amount", 200}, {"confirmations", 6}}}));
  const auto next = prepare("100000000");
  ASSERT_TRUE(next) << next.error();
  const auto bought = send((*next)["id"].get<std::string>());
  EXPECT_TRUE(bought) << bought.error();
}

TEST_F(MarketPurchaseIntegration, a_hold_older_than_five_minutes_is_never_sent) {
  auto now = std::chrono::steady_clock::now();
  market::set_clock_for_tests([&now] { return now; });
  const auto at_limit = prepare();
  ASSERT_TRUE(at_limit) << at_limit.error();
  now += 300s;  // exactly 300 seconds still sends
  const auto sent = send((*at_limit)["id"].get<std::string>());
  ASSERT_TRUE(sent) << sent.error();

  const auto late = prepare("100000000");
  ASSERT_TRUE(late) << late.error();
  now += 300s + 1ms;
  const auto refused = send((*late)["id"].get<std::string>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), market::kNothingHeld);
  EXPECT_EQ(requests_of("signrawtransaction"), 1);
}

TEST_F(MarketPurchaseIntegration, a_wrong_id_or_a_cancel_drops_the_hold) {
  const auto p = prepare();
  ASSERT_TRUE(p) << p.error();
  const auto wrong = send("000000000000000000000000");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), market::kNothingHeld);
  const auto right = send((*p)["id"].get<std::string>());
  ASSERT_FALSE(right) << "the wrong id took the purchase out";
  EXPECT_EQ(right.error(), market::kNothingHeld);

  const auto q = prepare();
  ASSERT_TRUE(q) << q.error();
  const auto cancelled = testing_support::command(table_, "market_purchase_cancel");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_FALSE(send((*q)["id"].get<std::string>()));
  EXPECT_TRUE(testing_support::command(table_, "market_purchase_cancel")->is_null()) << "an empty slot too";

  // A newer preparation replaces the older one.
  const auto older = prepare();
  const auto newer = prepare("120000000");
  ASSERT_TRUE(older && newer);
  EXPECT_FALSE(send((*older)["id"].get<std::string>()));
  EXPECT_EQ(requests_of("signrawtransaction"), 0);
}

TEST_F(MarketPurchaseIntegration, two_sends_at_once_pay_once) {
  const auto p = prepare();
  ASSERT_TRUE(p) << p.error();
  const std::string id = (*p)["id"].get<std::string>();
  // However the two interleave, the first to take the purchase empties the slot.
  auto first = std::async(std::launch::async, [&] { return send(id); });
  auto second = std::async(std::launch::async, [&] { return send(id); });
  const auto a = first.get();
  const auto b = second.get();
  EXPECT_NE(a.has_value(), b.has_value())
      << (a ? a->dump() : a.error()) << " / " << (b ? b->dump() : b.error());
  const auto& refused = a ? b : a;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), market::kNothingHeld);
  EXPECT_EQ(requests_of("sendrawtransaction"), 1);
}

TEST_F(MarketPurchaseIntegration, another_chain_at_send_time_signs_nothing) {
  const auto p = prepare();
  ASSERT_TRUE(p) << p.error();
  standin::Node::Options options;
  options.regtest = true;
  standin::Node other(options);
  other.point_program_here(app_);
  const auto sent = send((*p)["id"].get<std::string>());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "네트워크가 바뀌어서 보내지 않았어요. 돈은 나가지 않았어요.");
  for (const auto& r : other.rpc("standin_requests"))
    EXPECT_NE(r["method"], "signrawtransaction");
}

TEST_F(MarketPurchaseIntegration, refusals_before_the_node_builds_anything) {
  const struct {
    Json change;
    const char* error;
  } cases[] = {
      {{{"sellerAtoms", "0"}}, "금액이 올바르지 않아요."},
      {{{"asset", "SWX.CANDLE"}}, "상품 이름이 올바르지 않아요."},
      {{{"asset", "SW." + std::string(38, 'A')}}, "상품 이름이 올바르지 않아요."},  // 41 bytes
      {{{"feeAddress", nullptr}}, "수수료 주소가 없어요."},
      {{{"sellerAddress", "RNotAnAddressAtAll1111111111111111"}}, "주소가 올바르지 않아요."},
      {{{"sellerAtoms", "500000000000"}},
       "잔액이 모자라요(가격과 네트워크 수수료를 합친 금액이 필요해요). 돈은 나가지 않았어요."},
  };
  for (const auto& c : cases) {
    Json args = {{"asset", "SW."},     {"sellerAddress", seller_}, {"sellerAtoms", "1000"},
                 {"feeAddress", fee_}, {"feeAtoms", "10"},         {"memoScript", kMemo}};
    for (const auto& [k, v] : c.change.items())
      args[k] = v;
    const auto got = testing_support::command(table_, "market_purchase_prepare", args);
    ASSERT_FALSE(got) << c.change.dump();
    EXPECT_EQ(got.error(), c.error) << c.change.dump();
  }
  EXPECT_EQ(requests_of("createrawtransaction"), 1) << "only the too-large purchase reached the building";

  // No fee: the plan has no fee address whatever the page sent, and the node's
  // transaction has no fee output.
  Json args = {{"asset", "SW."},     {"sellerAddress", seller_}, {"sellerAtoms", "1000"},
               {"feeAddress", fee_}, {"feeAtoms", "0"},          {"memoScript", kMemo}};
  const auto no_fee = testing_support::command(table_, "market_purchase_prepare", args);
  ASSERT_TRUE(no_fee) << no_fee.error();
  for (const auto& o : (*no_fee)["outputs"])
    EXPECT_NE(o["role"], "fee");

  // A wallet fee rate that makes the network fee pass 1 RVN.
  node_.rpc("settxfee", Json::array({10}));
  const auto costly = prepare();
  ASSERT_FALSE(costly);
  EXPECT_EQ(costly.error(), "네트워크 수수료가 이상하게 커서 만들지 않았어요.");
}

TEST_F(MarketPurchaseIntegration, a_locked_wallet_keeps_the_hold_for_the_pass_phrase) {
  node_.rpc("encryptwallet", Json::array({"market pass"}));
  ASSERT_TRUE(node_.wait_exit(30s)) << "the node stops after the encryption";
  node_.restart();
  node_.rpc("walletpassphrase", Json::array({"market pass", 600}));
  const auto p = prepare();
  node_.rpc("walletlock");
  ASSERT_TRUE(p) << p.error();
  const std::string id = (*p)["id"].get<std::string>();

  const auto without = send(id);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  const auto wrong = send(id, "not it");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "암호가 맞지 않습니다.");
  const auto right = send(id, "market pass");
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(node_.rpc("getwalletinfo")["unlocked_until"], 0) << "locked again after the send";

  // A lock that fails afterwards leaves the payment made and says so in the log.
  const auto next = prepare("100000000");
  ASSERT_TRUE(next) << next.error();
  node_.rpc("standin_fault", Json::array({Json{{"method", "walletlock"},
                                               {"mode", "error"},
                                               {"code", -1},
                                               {"message", "cannot lock"},
                                               {"times", 1}}}));
  ::testing::internal::CaptureStderr();
  const auto paid = send((*next)["id"].get<std::string>(), "market pass");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_NE(log.find("could not be locked again"), std::string::npos) << log;
  EXPECT_NE(log.find("cannot lock"), std::string::npos) << log;
}

}  // namespace
