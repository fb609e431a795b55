// Selling assets from the desk against the stand-in node: the payment proof a
// delivery demands, the one transfer per payment output, the wallet opened
// and locked again, the developer fee charged once, the pending-sales list
// and the assets the owner may offer.
#include "shop/vending.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/rt.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using wallet_testing::error_of;
using wallet_testing::kPass;
using Methods = std::vector<std::string>;

constexpr const char* kAsset = "BAKERY";
// Compared whole by the tests where an earlier transfer is still in flight or its answer was lost;
// the desk gets this one text in both cases.
const std::string kUnknownOutcome = "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

// ---------------------------------------------------------------- offers and the pending list

TEST(VendingOffer, reads_an_object_with_extra_keys_or_an_array_of_five) {
  // The keys rvn, id and daily_cap are no part of an offer and are passed over, so the desk can
  // send its own richer record unchanged.
  const auto from_object = Json::parse(
                               R"({"asset":"CAKE","qty":2,"price":1500.5,"currency":"KRW","address":"Rsell",
                                   "rvn":3.1,"id":"o1","daily_cap":20})")
                               .get<vending::Offer>();
  EXPECT_EQ(from_object.asset, "CAKE");
  EXPECT_EQ(from_object.qty, 2);
  EXPECT_EQ(from_object.price, 1500.5);
  EXPECT_EQ(from_object.currency, "KRW");
  EXPECT_EQ(from_object.address, "Rsell");

  // The array form carries no names: position alone decides, in the order asset, qty, price,
  // currency, address.
  const auto from_array = Json::parse(R"(["CAKE",2,1500.5,"KRW","Rsell"])").get<vending::Offer>();
  EXPECT_EQ(from_array.address, "Rsell");
  EXPECT_EQ(from_array.price, 1500.5);

  // In turn: four elements, six elements, an object with no currency, and a quantity given as
  // text. Extra keys are tolerated in an object, but an array must have exactly five elements,
  // since a surplus one would have no name to tell it by.
  for (const char* bad : {R"(["CAKE",2,1500.5,"KRW"])", R"(["CAKE",2,1500.5,"KRW","Rsell","x"])",
                          R"({"asset":"CAKE","qty":2,"price":1,"address":"Rsell"})",
                          R"({"asset":"CAKE","qty":"2","price":1,"currency":"KRW","address":"Rsell"})"}) {
    EXPECT_ANY_THROW((void)Json::parse(bad).get<vending::Offer>()) << bad;
  }
}

// Builds offers that differ only in asset and address. The fixed quantity 2 and price 10 RVN are
// what the expected rows below repeat as 2.0 and 10.0.
std::vector<vending::Offer> offers(const std::vector<std::pair<std::string, std::string>>& asset_address) {
  std::vector<vending::Offer> out;
  for (const auto& [asset, address] : asset_address)
    out.push_back({asset, 2, 10, "RVN", address});
  return out;
}

// Each row of the listing tests one rule. t2 is a send, t4 carries an asset and t5 went to an
// address with no offer, so all three are left out. t3 is left out too: the key asset_name is
// enough, even with a null value.
TEST(VendingPendingSales, keeps_rvn_receipts_at_offer_addresses_in_the_nodes_order) {
  const Json listing = Json::parse(R"([
    {"category":"receive","address":"Ra","txid":"t1","vout":0,"amount":0.5,"time":100,"confirmations":3},
    {"category":"send","address":"Ra","txid":"t2","vout":1,"amount":-1,"confirmations":3},
    {"category":"receive","address":"Ra","asset_name":null,"txid":"t3","vout":0,"amount":1,"confirmations":3},
    {"category":"receive","address":"Ra","asset_name":"CAKE","txid":"t4","vout":0,"amount":5,"confirmations":3},
    {"category":"receive","address":"Rnobody","txid":"t5","vout":0,"amount":1,"confirmations":3},
    {"category":"receive","address":"Rb","txid":"t6","vout":2,"amount":7,"time":200,"confirmations":-1},
    {"category":"receive","address":"Ra","txid":"t7","vout":0,"amount":2,"time":300},
    {"category":"receive","address":"Ra","txid":"t8","vout":0,"amount":2,"time":300,"confirmations":1.5},
    {"category":"receive","address":"Ra","confirmations":18446744073709551615}
  ])");
  // CAKE and TART share the address Ra. The earlier offer wins, so the receipts at Ra come out as
  // CAKE and none is listed twice.
  const Json sales = vending::pending_sales_from(listing, offers({{"CAKE", "Ra"}, {"PIE", "Rb"}, {"TART", "Ra"}}), 1);
  // Confirmations that are absent, fractional (1.5) or too large for a signed 64-bit number (2^64
  // - 1) count as 0, so such a row stays unsettled instead of passing for a deep one. A negative
  // count is kept as it is. Other absent fields become null and do not drop the row.
  const Json want = Json::parse(R"({"sales":[
    {"txid":"t1","vout":0,"address":"Ra","paid":0.5,"time":100,"confirmations":3,"settled":true,
     "asset":"CAKE","qty":2.0,"price":10.0,"currency":"RVN"},
    {"txid":"t6","vout":2,"address":"Rb","paid":7,"time":200,"confirmations":-1,"settled":false,
     "asset":"PIE","qty":2.0,"price":10.0,"currency":"RVN"},
    {"txid":"t7","vout":0,"address":"Ra","paid":2,"time":300,"confirmations":0,"settled":false,
     "asset":"CAKE","qty":2.0,"price":10.0,"currency":"RVN"},
    {"txid":"t8","vout":0,"address":"Ra","paid":2,"time":300,"confirmations":0,"settled":false,
     "asset":"CAKE","qty":2.0,"price":10.0,"currency":"RVN"},
    {"txid":null,"vout":null,"address":"Ra","paid":null,"time":null,"confirmations":0,"settled":false,
     "asset":"CAKE","qty":2.0,"price":10.0,"currency":"RVN"}
  ]})");
  EXPECT_EQ(sales, want) << sales.dump(1);
  // Keys in the order the desk reads them.
  EXPECT_EQ(sales["sales"][0].dump(), want["sales"][0].dump());
}

// With a minimum of 0 a receipt still in the mempool is settled, as 0 >= 0, while -2 stays below
// the minimum.
TEST(VendingPendingSales, min_conf_zero_settles_every_receipt_but_a_conflicted_one) {
  const Json listing = Json::parse(R"([
    {"category":"receive","address":"Ra","txid":"t1","vout":0,"amount":1,"confirmations":0},
    {"category":"receive","address":"Ra","txid":"t2","vout":0,"amount":1,"confirmations":-2}
  ])");
  const Json sales = vending::pending_sales_from(listing, offers({{"CAKE", "Ra"}}), 0)["sales"];
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["settled"], true);
  EXPECT_EQ(sales[1]["settled"], false);
  // A listing that is not an array gives an empty sales list, not an error.
  EXPECT_EQ(vending::pending_sales_from(Json::object(), offers({{"CAKE", "Ra"}}), 1), Json::parse(R"({"sales":[]})"));
}

// ---------------------------------------------------------------- journal terms

TEST(VendingJournal, the_request_id_is_the_lower_case_output_and_the_intent_keeps_the_callers_text) {
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  EXPECT_EQ(vending::sale_request_id(upper, 0),
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789-0");
  // 64 hex digits, a dash and the ten digits of 4294967295, the largest 32-bit output number, make
  // 75 characters.
  EXPECT_EQ(vending::sale_request_id(upper, 4294967295u).size(), 75u);
  // The id is lowered but the intent is not, so one output spelled in another letter case finds
  // the same journal record and then differs from its terms. Quantity and payment are written as
  // floating numbers (2 becomes 2.0, 100 becomes 100.0); the output number stays an integer. A
  // change of this format would make stored records disagree with repeated requests.
  EXPECT_EQ(*vending::sale_intent("Rorder", upper, 3, 2, "CAKE", 1.5, "Rbuyer"),
            R"(["Rorder",")" + upper + R"(",3,2.0,"CAKE",1.5,"Rbuyer"])");
  EXPECT_EQ(*vending::sale_intent("Rorder", upper, 0, 0.1, "CAKE", 100, "Rbuyer"),
            R"(["Rorder",")" + upper + R"(",0,0.1,"CAKE",100.0,"Rbuyer"])");
}

// ---------------------------------------------------------------- against the node

class VendingIntegration : public wallet_testing::WalletNode {
 protected:
  VendingIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Leaves a wallet that can make the default delivery: 1000 BAKERY confirmed by a block, and an
  // order address that has received 10 RVN. The base SetUp must run first, as the steps after it
  // talk to its node.
  void SetUp() override {
    WalletNode::SetUp();
    fund(1000);
    node_.rpc("issue", Json::array({kAsset, 1000}));  // 500 RVN; the wallet also holds "BAKERY!"
    node_.rpc("standin_mine", {{{"blocks", 1}}});
    buyer_ = wallet_testing::foreign_address();
    order_ = node_.rpc("getnewaddress", Json::array({std::string("sell:") + kAsset})).get<std::string>();
    payment_ = pay(order_, 10);
  }

  // The desk's call for one payment, with the fields a test bends.
  Json sale(Json extra = Json::object()) {
    // The defaults describe the payment made in SetUp. A null passphrase suits the wallet as SetUp
    // leaves it, unencrypted; the tests that call encrypt() pass one.
    Json args = {{"asset", kAsset},     {"qty", 5},          {"toAddress", buyer_},   {"passphrase", nullptr},
                 {"paidRvn", 10},       {"orderAddr", order_}, {"paymentTxid", payment_}, {"paymentVout", 0}};
    // Overwrites keys of the same name and keeps the rest, so a test names just the fields it
    // bends.
    args.update(extra);
    return args;
  }
  lib::Answer deliver(Json extra = Json::object()) { return command("fulfil_sale", sale(std::move(extra))); }

  // Asks the node how many sends reached the address. This shows what really happened on the chain
  // side, even where the desk got no answer.
  std::int64_t sent_to(const std::string& address) {
    return node_.rpc("standin_sends", Json::array({{{"address", address}}})).get<std::int64_t>();
  }
  // The directory does not exist until a delivery gets as far as the journal, so tests take its
  // absence as proof that a refusal came before any record was written.
  fs::path payouts() const { return app_ / "payouts"; }
  // One file stands for the whole sale kind, not for one payment. That is why a single open sale
  // holds up deliveries for other payments too.
  bool sale_open() const { return fs::exists(payouts() / "sale.pending"); }
  Json fee_rows() {
    Json rows = Json::array();
    // The ledger needs a name of its own: the loop walks a reference into it, which would dangle
    // if it were taken from the temporary that read() returns.
    const Json ledger = devfee::read();
    for (const Json& row : ledger["history"])
      if (row.contains("order")) rows.push_back(row);
    return rows;
  }

  // The rate markets point at a closed loopback port: an accrual records
  // that it had no rate instead of asking the real markets.
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  // Members of the fixture, so the variables are set before SetUp runs and stay set until the test
  // is over.
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},       {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere},     {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
  std::string buyer_;
  std::string order_;
  std::string payment_;
};

TEST_F(VendingIntegration, delivers_a_confirmed_payment_once_and_charges_the_fee_once) {
  clear_requests();
  const auto first = deliver();
  ASSERT_TRUE(first) << first.error();
  const std::string txid = first->get<std::string>();
  EXPECT_EQ(txid.size(), 64u);
  // Every check of the payment and the wallet precedes the transfer; the fee lookup follows it.
  // The indexes used on calls() below are positions in this list, so a new node call in the
  // delivery shifts them.
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getreceivedbyaddress", "gettransaction", "getwalletinfo",
                                "transfer", "getrawtransaction"}));
  // The 1 asks for money with at least one confirmation, so unconfirmed receipts do not count
  // towards the total.
  EXPECT_EQ(calls()[1].second, Json::array({order_, 1}));
  EXPECT_EQ(calls()[2].second, Json::array({payment_}));
  EXPECT_EQ(calls()[4].second, Json::array({kAsset, 5, buyer_, "", 0, "", ""}));
  EXPECT_EQ(sent_to(buyer_), 1);
  EXPECT_EQ(node_.rpc("listmyassets", Json::array({kAsset}))[kAsset], 995);
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));

  // The journal holds the payment output's done record, nothing open.
  const std::string id = payment_ + "-0";
  // The record holds the transaction id on its first line and the agreed terms after it. A
  // repeated request is answered with the first and compared with the second.
  EXPECT_EQ(testing_support::read_file(payouts() / ("sale-" + id + ".done")),
            txid + "\n" + *vending::sale_intent(order_, payment_, 0, 10, kAsset, 5, buyer_));
  EXPECT_FALSE(sale_open());

  // 1 % of 10 RVN, keyed by the order address.
  Json rows = fee_rows();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["order"], order_);
  EXPECT_EQ(rows[0]["rvn"], 0.1);

  // The same request again: the first transaction, nothing sent, no second fee.
  clear_requests();
  const auto again = deliver();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, txid);
  EXPECT_EQ(count("transfer"), 0u);
  EXPECT_EQ(sent_to(buyer_), 1);
  EXPECT_EQ(fee_rows().size(), 1u);
  // The row count alone would not show a second charge added to the total, so the sum owed is
  // checked as well.
  EXPECT_EQ(devfee::read()["owed"], 0.1);
}

TEST_F(VendingIntegration, a_second_payment_to_the_same_order_address_is_delivered_without_a_second_fee) {
  ASSERT_TRUE(deliver());
  // 4 RVN is large enough to owe a fee by itself (small_payments_owe_no_fee charges at 1), so the
  // single row shows that the fee is keyed by the order address and not by the payment.
  const std::string second = pay(order_, 4);
  const auto r = deliver({{"paymentTxid", second}, {"paidRvn", 4}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sent_to(buyer_), 2);
  EXPECT_EQ(fee_rows().size(), 1u);
}

TEST_F(VendingIntegration, the_same_output_to_other_terms_is_refused) {
  ASSERT_TRUE(deliver());
  const std::string other = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
  // The same transaction id in capitals. It leads to the same record, but the intent keeps the
  // caller's spelling, so it counts as other terms and is refused. The cast to unsigned char is
  // needed because std::toupper is undefined for negative values.
  const std::string upper = [s = payment_]() mutable {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  for (const Json& terms : {Json{{"toAddress", other}}, Json{{"qty", 6}}, Json{{"paymentTxid", upper}}}) {
    clear_requests();
    EXPECT_EQ(error_of(deliver(terms)), "기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.") << terms.dump();
    EXPECT_EQ(count("transfer"), 0u);
  }
  EXPECT_EQ(sent_to(buyer_), 1);
  EXPECT_EQ(sent_to(other), 0);
}

TEST_F(VendingIntegration, refusals_before_the_payment_is_looked_at) {
  // The three bent ids made from this one are 63 digits, 65 digits, and 64 characters of which the
  // first is not hex.
  const std::string good_hex = payment_;
  // The calls column pins the order of the checks. Quantity and the ownership token are judged
  // with no node call at all; a bad receiving address costs one validateaddress, and the payment
  // fields are looked at after that call and before any question about the payment itself.
  const struct {
    Json bend;
    const char* error;
    Methods calls;  // the node calls made before the refusal
  } cases[] = {
      {{{"qty", 0}}, "수량이 올바르지 않습니다.", {}},
      {{{"qty", -1}}, "수량이 올바르지 않습니다.", {}},
      {{{"asset", "BAKERY!"}, {"qty", 1}},
       "소유권 토큰은 판매로 보낼 수 없습니다. 이것을 넘기면 그 자산을 무한히 발행할 권리가 넘어갑니다.",
       {}},
      {{{"toAddress", "not an address"}}, "받는 주소가 올바르지 않습니다.", {"validateaddress"}},
      {{{"orderAddr", nullptr}}, "로컬 결제 증빙이 없는 웹 주문 전달은 보류됩니다. 대표 확인이 필요합니다.",
       {"validateaddress"}},
      {{{"paidRvn", nullptr}}, "결제 금액이 없습니다.", {"validateaddress"}},
      {{{"paidRvn", 0}}, "결제 금액이 없습니다.", {"validateaddress"}},
      {{{"paymentTxid", nullptr}}, "결제 거래 번호가 없습니다.", {"validateaddress"}},
      {{{"paymentVout", nullptr}}, "결제 출력 번호가 없습니다.", {"validateaddress"}},
      {{{"paymentTxid", good_hex.substr(1)}}, "결제 거래 번호 오류", {"validateaddress"}},
      {{{"paymentTxid", good_hex + "0"}}, "결제 거래 번호 오류", {"validateaddress"}},
      {{{"paymentTxid", "g" + good_hex.substr(1)}}, "결제 거래 번호 오류", {"validateaddress"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bend.dump());
    clear_requests();
    EXPECT_EQ(error_of(deliver(c.bend)), c.error);
    EXPECT_EQ(methods(), c.calls);
  }
  EXPECT_FALSE(fs::exists(payouts()));
  EXPECT_EQ(sent_to(buyer_), 0);
}

TEST_F(VendingIntegration, the_named_output_must_be_a_confirmed_rvn_receipt_of_exactly_the_amount) {
  // A separate order address with nothing confirmed at it, so the total there is 0 against the 3
  // RVN claimed.
  const std::string unconfirmed_order = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
  const std::string unconfirmed = pay(unconfirmed_order, 3, 0);
  // Confirmed money at the order address covers the amount, but the named output is not confirmed.
  const std::string late = pay(order_, 2, 0);
  // Ten BAKERY sent to the order address: the number equals the 10 RVN claimed, so only the kind
  // of money tells this output from a proper payment.
  const std::string asset_in = pay(order_, 10, 1, kAsset);
  // Two checks with two texts. The confirmed total at the address comes first: 10.00000001 is one
  // satoshi over the 10 received and fails there. The named output comes second and must match
  // exactly: 9.99999999 is covered by the total, yet is not what the output paid.
  const struct {
    Json bend;
    const char* error;
  } cases[] = {
      {{{"orderAddr", unconfirmed_order}, {"paymentTxid", unconfirmed}, {"paidRvn", 3}},
       "확정된 결제 금액이 부족합니다."},
      {{{"paidRvn", 10.00000001}}, "확정된 결제 금액이 부족합니다."},
      {{{"paymentTxid", late}, {"paidRvn", 2}}, "결제 출력이 주문과 다르거나 미확정입니다."},
      {{{"paidRvn", 9.99999999}}, "결제 출력이 주문과 다르거나 미확정입니다."},
      {{{"paymentVout", 1}}, "결제 출력이 주문과 다르거나 미확정입니다."},
      {{{"paymentTxid", asset_in}}, "결제 출력이 주문과 다르거나 미확정입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bend.dump());
    EXPECT_EQ(error_of(deliver(c.bend)), c.error);
  }
  // Another address of this wallet that the output does not pay.
  const std::string elsewhere = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
  // 20 RVN confirmed here covers the 10 claimed, so the total passes and the refusal has to come
  // from the output check.
  pay(elsewhere, 20);
  EXPECT_EQ(error_of(deliver({{"orderAddr", elsewhere}})), "결제 출력이 주문과 다르거나 미확정입니다.");
  EXPECT_FALSE(fs::exists(payouts()));
  EXPECT_EQ(sent_to(buyer_), 0);
}

TEST_F(VendingIntegration, a_locked_wallet_is_opened_for_the_one_delivery_and_locked_again) {
  encrypt();
  clear_requests();
  // Without a passphrase the delivery stops once getwalletinfo shows the lock, before the journal
  // is touched.
  EXPECT_EQ(error_of(deliver()), "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getreceivedbyaddress", "gettransaction", "getwalletinfo"}));
  EXPECT_FALSE(fs::exists(payouts()));

  clear_requests();
  // The wallet is opened before the journal entry is made, so a mistyped passphrase leaves no open
  // sale behind to block later ones.
  EXPECT_EQ(error_of(deliver({{"passphrase", "wrong"}})), "암호가 맞지 않습니다.");
  EXPECT_EQ(count("transfer"), 0u);
  EXPECT_FALSE(fs::exists(payouts()));

  clear_requests();
  const auto r = deliver({{"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  // walletlock comes straight after the transfer and before the fee lookup, so the wallet is not
  // kept open for a question that needs no key.
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getreceivedbyaddress", "gettransaction", "getwalletinfo",
                                "walletpassphrase", "transfer", "walletlock", "getrawtransaction"}));
  // The second argument is the node's own time limit in seconds, after which it locks the wallet
  // by itself.
  EXPECT_EQ(calls()[4].second, Json::array({kPass, 30}));
  EXPECT_TRUE(locked());
  EXPECT_EQ(sends::unlock_holders(), 0);
}

// Another operation of ours that holds the wallet open until `gate` opens;
// `started` is set once it runs.
rt::Task<Result<Json>> hold_open(std::shared_future<void> gate, std::atomic<bool>* started) {
  started->store(true);
  // The lambda takes its own copy of the shared future. The flag is passed as a plain pointer, so
  // the caller must keep it alive until the operation has run.
  auto wait = [gate] { gate.wait(); };
  co_await rt::waiting(std::move(wait));
  co_return Json(nullptr);
}

// The fault this guards against: a delivery that opened the wallet locked it
// again at its end while another operation of ours was still using it.
TEST_F(VendingIntegration, never_locks_the_wallet_under_another_operation) {
  encrypt();
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<bool> started{false};
  // Holding the transfer parks the delivery at the point where it has opened the wallet and not
  // yet locked it.
  node_.rpc("standin_hold", Json::array({{{"method", "transfer"}}}));
  auto delivery = std::async(std::launch::async, [this] { return deliver({{"passphrase", kPass}}); });
  // The second operation may start only when the transfer has reached the node; earlier, the
  // delivery might not have opened the wallet yet and the overlap would not be certain.
  while (node_.rpc("standin_held").get<int>() == 0)
    std::this_thread::yield();
  auto other = std::async(std::launch::async, [gate, &started] {
    sends::Operation op = [gate, &started] { return hold_open(gate, &started); };
    return rt::block(sends::with_unlocked(std::string(kPass), std::move(op)));
  });
  // From here both operations are using the wallet, which is the state the test needs before it
  // lets the delivery finish.
  while (!started.load())
    std::this_thread::yield();

  // Cleared before the release, so the walletlock count below covers just the end of the delivery.
  clear_requests();
  node_.rpc("standin_release");
  const auto sold = delivery.get();
  ASSERT_TRUE(sold) << sold.error();
  EXPECT_EQ(count("walletlock"), 0u);
  EXPECT_FALSE(locked()) << "locked under the other operation";

  // Now the last user of the wallet finishes, and it is this one that locks it: the holder count
  // falls to 0.
  open_gate.set_value();
  ASSERT_TRUE(other.get());
  EXPECT_TRUE(locked());
  EXPECT_EQ(sends::unlock_holders(), 0);
}

// The fault this guards against: a transfer the node refused kept the sale
// kind open, so every later sale was refused until the owner cleared it.
TEST_F(VendingIntegration, a_transfer_the_node_refused_leaves_later_sales_free) {
  const auto r = deliver({{"qty", 5000}});  // more than the wallet holds
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Insufficient asset funds"), std::string::npos) << r.error();
  // The node's refusal is a definite answer that nothing was sent, so the record is closed instead
  // of left as an unknown outcome.
  EXPECT_FALSE(sale_open());
  EXPECT_TRUE(fee_rows().empty());

  // The same payment output, now with quantity 5 instead of 5000. It succeeds, so a refused
  // attempt does not bind the output to its terms.
  const auto next = deliver();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(sent_to(buyer_), 1);
}

TEST_F(VendingIntegration, a_lost_answer_blocks_every_later_sale_and_is_never_sent_again) {
  // The node carries out the send and then drops the connection without answering; the count of
  // one at the end shows that the asset did leave.
  fault({{"method", "transfer"}, {"mode", "commit_then_drop"}});
  const auto first = deliver();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("SENT_UNKNOWN: ")) << first.error();
  EXPECT_TRUE(sale_open());
  EXPECT_TRUE(fee_rows().empty());

  const std::string other_payment = pay(order_, 3);
  // The first round repeats the same sale, the second delivers another valid payment. Both are
  // refused, because the open record blocks the kind and not just the one output.
  for (const Json& bend : {Json::object(), Json{{"paymentTxid", other_payment}, {"paidRvn", 3}}}) {
    clear_requests();
    EXPECT_EQ(error_of(deliver(bend)), kUnknownOutcome) << bend.dump();
    EXPECT_EQ(count("transfer"), 0u);
  }
  EXPECT_EQ(sent_to(buyer_), 1);
}

TEST_F(VendingIntegration, a_second_delivery_while_the_first_is_being_sent_is_refused) {
  const std::string other_payment = pay(order_, 3);
  node_.rpc("standin_hold", Json::array({{{"method", "transfer"}}}));
  auto first = std::async(std::launch::async, [this] { return deliver(); });
  // Once the node holds the transfer, the first sale's record is already open, so the two requests
  // below meet it every time and not by luck of timing.
  while (node_.rpc("standin_held").get<int>() == 0)
    std::this_thread::yield();
  EXPECT_EQ(error_of(deliver()), kUnknownOutcome);
  EXPECT_EQ(error_of(deliver({{"paymentTxid", other_payment}, {"paidRvn", 3}})), kUnknownOutcome);
  node_.rpc("standin_release");
  const auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sent_to(buyer_), 1);
  // Settled, the next payment goes through.
  ASSERT_TRUE(deliver({{"paymentTxid", other_payment}, {"paidRvn", 3}}));
  EXPECT_EQ(sent_to(buyer_), 2);
}

// The fault this guards against: the fee was charged without asking whether
// the customer's payment had already paid it to the maker.
TEST_F(VendingIntegration, asks_the_payment_for_the_fee_before_charging_it) {
  clear_requests();
  ASSERT_TRUE(deliver());
  const auto all = calls();
  ASSERT_FALSE(all.empty());
  // The delivery's last call reads the payment with its outputs decoded (the 1), to look for one
  // that pays the maker.
  EXPECT_EQ(all.back(), (std::pair<std::string, Json>{"getrawtransaction", Json::array({payment_, 1})}));
  // The node shows no output to the maker: the fee is owed.
  EXPECT_EQ(fee_rows().size(), 1u);
}

TEST_F(VendingIntegration, a_payment_that_already_paid_the_maker_owes_no_fee) {
  const std::string maker = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
  devfee::use_fee_address_for_tests(maker);
  // Undone in a destructor because a failing ASSERT returns from the test early, and the changed
  // address would otherwise reach later tests in this process.
  struct Reset {
    ~Reset() { devfee::use_fee_address_for_tests(std::nullopt); }
  } reset;
  // One payment with an output to the order address and one to the maker.
  const std::string order = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
  // The order address is named first, so it is paid by output 0 with 10 RVN, which fits the
  // default paymentVout and paidRvn of sale().
  const std::string both =
      node_.rpc("standin_pay", Json::array({{{"addresses", {order, maker}}, {"amount", 10}, {"confirmations", 1}}}))
          .get<std::string>();
  const auto r = deliver({{"orderAddr", order}, {"paymentTxid", both}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(sent_to(buyer_), 1);
  EXPECT_TRUE(fee_rows().empty()) << fee_rows().dump();
}

TEST_F(VendingIntegration, small_payments_owe_no_fee) {
  const struct {
    double paid;
    std::size_t rows;
  } cases[] = {{0.99, 0}, {1, 1}};
  for (const auto& c : cases) {
    // A fresh order address for each amount: the fee is charged once per address, so a shared one
    // would hide the second case.
    const std::string order = node_.rpc("getnewaddress", Json::array({""})).get<std::string>();
    const std::string txid = pay(order, c.paid);
    ASSERT_TRUE(deliver({{"orderAddr", order}, {"paymentTxid", txid}, {"paidRvn", c.paid}}));
    Json rows = fee_rows();
    std::size_t mine = 0;
    // The ledger keeps the rows of earlier rounds, so only those of this order are counted; each
    // comparison adds 0 or 1.
    for (const Json& row : rows) mine += row["order"] == order;
    EXPECT_EQ(mine, c.rows) << c.paid;
  }
}

// ---------------------------------------------------------------- the desk's lists

TEST_F(VendingIntegration, lists_payments_to_the_offers_with_their_confirmations) {
  const std::string waiting = pay(order_, 2, 0);
  const Json offer = {{"asset", kAsset}, {"qty", 5}, {"price", 10}, {"currency", "RVN"}, {"address", order_},
                      {"daily_cap", 50}};
  clear_requests();
  const auto r = command("pending_sales", {{"offers", Json::array({offer})}, {"minConf", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(methods(), (Methods{"listtransactions"}));
  // All accounts, at most 200 entries, none skipped, watch-only addresses included.
  EXPECT_EQ(calls()[0].second, Json::array({"*", 200, 0, true}));
  std::map<std::string, Json> by_txid;
  for (const Json& row : (*r)["sales"]) by_txid[row["txid"]] = row;
  // Just the two payments to the offer's address: the wallet's other transactions, such as its
  // funding, do not show up.
  ASSERT_EQ(by_txid.size(), 2u) << r->dump();
  EXPECT_EQ(by_txid[payment_]["settled"], true);
  EXPECT_EQ(by_txid[payment_]["paid"], 10);
  EXPECT_EQ(by_txid[payment_]["vout"], 0);
  EXPECT_EQ(by_txid[payment_]["asset"], kAsset);
  EXPECT_EQ(by_txid[waiting]["confirmations"], 0);
  EXPECT_EQ(by_txid[waiting]["settled"], false);

  // The desk's argument errors come before any node call.
  clear_requests();
  // In turn: an offer without currency, a negative minimum, no minimum at all, and a negative
  // output number.
  Json no_currency = offer;
  no_currency.erase("currency");
  EXPECT_FALSE(command("pending_sales", {{"offers", Json::array({no_currency})}, {"minConf", 1}}));
  EXPECT_FALSE(command("pending_sales", {{"offers", Json::array({offer})}, {"minConf", -1}}));
  EXPECT_FALSE(command("pending_sales", {{"offers", Json::array({offer})}}));
  EXPECT_FALSE(command("fulfil_sale", sale({{"paymentVout", -1}})));
  EXPECT_TRUE(calls().empty());

  clear_requests();
  // With no offers the node is still asked, and the answer is an empty list and not an error.
  const auto none = command("pending_sales", {{"offers", Json::array()}, {"minConf", 1}});
  EXPECT_EQ(*none, Json::parse(R"({"sales":[]})"));
  EXPECT_EQ(methods(), (Methods{"listtransactions"}));
}

TEST_F(VendingIntegration, only_the_wallets_own_assets_are_for_sale_never_a_token) {
  // Pays for the two further issues at 500 RVN each, with 100 left over for fees.
  fund(1100);
  node_.rpc("issue", Json::array({"OTHER", 10}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  // Without its token the asset is no longer the owner's to sell.
  node_.rpc("transfer", Json::array({"OTHER!", 1, buyer_}));
  // Issued last but expected first in the answer, so the list does not follow the order of issue.
  node_.rpc("issue", Json::array({"ALPHA", 3}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  const auto r = command("sellable_assets");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"assets":[{"name":"ALPHA","amount":3.0,"ipfs_hash":null},
                                          {"name":"BAKERY","amount":1000.0,"ipfs_hash":null}]})"));
}

}  // namespace
