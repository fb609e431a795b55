// The owner's refund against the stand-in node: its checks in order, the
// wallet opened for the one payment, the payout journal that keeps a retried
// or cut-short refund from paying twice; and the payer look-up through the
// node and the public explorer.
#include "shop/refund_owner.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "node/publicbook.h"
#include "shell/rt.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "support/command.h"
#include "support/oracle.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using doubles::ExplorerDouble;
using doubles::HttpReply;
using testing_support::command;
using testing_support::EnvGuard;
using wallet_testing::error_of;
using wallet_testing::foreign_address;
using wallet_testing::kPass;
using Methods = std::vector<std::string>;

// These sentences are compared whole, so a changed character in the program's wording fails the
// tests that use them.
constexpr const char* kRefundBadAmount = "환불 금액이 0보다 커야 합니다.";
constexpr const char* kRefundBadAddress = "환불받을 주소가 올바르지 않습니다.";
constexpr const char* kRefundLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
constexpr const char* kRefundUnconfirmed =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

// A main-network address by an independent encoder, from 20 bytes of hex.
std::string mainnet_address_of(const std::string& hash_hex) {
  // The prefix byte 3c goes before the 20 hash bytes. The script answers a list as long as the one
  // it was given, here a single address, which [0] takes out.
  return oracle::run("address.mjs", {{"encode", {"3c" + hash_hex}}})["encode"][0];
}

// Each test drives the desk's "refund" command against the node, then reads three things: the
// calls the node received, the sends it holds for an address, and the pending file of the payout
// journal.
class RefundIntegration : public wallet_testing::WalletNode {
 protected:
  RefundIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Builds a complete, valid request, so a test names only what it changes. The default id is the
  // same on every call: once "refund-1" has paid, a test that wants another payment must pass an
  // id of its own.
  lib::Answer refund(double amount, Json extra = Json::object()) {
    Json args = {{"toAddress", foreign_address()}, {"amount", amount}, {"reason", "주문 취소"},
                 {"passphrase", nullptr}, {"requestId", "refund-1"}};
    // Keys in `extra` replace the defaults of the same name, the amount included. That lets a test
    // send an amount as raw JSON.
    args.update(extra);
    return command("refund", std::move(args));
  }
  int paid_to(const std::string& address) {
    return node_.rpc("standin_sends", Json::array({address})).get<int>();
  }
  // The file exists while a payout's outcome is still open. It must be gone after a payment or a
  // sure refusal, and must stay after an unknown outcome.
  bool open_payout() { return std::filesystem::exists(app_ / "payouts" / "refund.pending"); }
  // Waits until the node holds n requests, for at most 60 seconds, then asks once more and returns
  // the real count. A refund that never reaches its send thus fails the caller's assertion instead
  // of hanging the test.
  int held(int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         node_.rpc("standin_held").get<int>() < n && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    return node_.rpc("standin_held").get<int>();
  }
};

TEST_F(RefundIntegration, pays_the_address_with_the_reason_in_the_wallet_and_answers_what_it_did) {
  fund(10);
  // A refunded sale owes the maker no fee: 1 % of each refund comes off what is owed.
  testing_support::write_file(app_ / "devfee.json", R"({"owed": 1, "sent_total": 0, "history": []})");
  // The blank reason still gets the prefix, so its comment ends in the colon and a space.
  for (const auto& [reason, comment] : {std::pair{"주문 취소", "환불: 주문 취소"}, std::pair{"", "환불: "}}) {
    SCOPED_TRACE(reason);
    clear_requests();
    // Gives "paid-reason" and "paid-blank". With one id for both, the second refund would meet the
    // first one's journal entry instead of paying.
    const std::string id = std::string("paid-") + (*reason ? "reason" : "blank");
    const auto r = refund(1.5, {{"reason", reason}, {"requestId", id}});
    ASSERT_TRUE(r) << r.error();
    // The order matters: the address and balance are checked before the wallet's state is read,
    // and the send comes last. An unencrypted wallet needs no unlock or lock call around it.
    EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo", "sendtoaddress"}));
    // The closing false is the node's "subtract fee from amount" switch: the customer receives the
    // full 1.5 and the shop's wallet bears the network fee.
    EXPECT_EQ(calls().back().second, Json::array({foreign_address(), 1.5, comment, "", false}));
    std::vector<std::string> keys;
    // The keys are gathered in iteration order, and the expected order is not alphabetical, so
    // this also pins the order in which the answer is built.
    for (const auto& [k, v] : r->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"txid", "amount", "to", "dev_fee_back"}));
    const std::string txid = (*r)["txid"];
    EXPECT_EQ(txid.size(), 64u);
    EXPECT_EQ((*r)["amount"], 1.5);
    EXPECT_EQ((*r)["to"], foreign_address());
    // 1 % of 1.5 is 0.015, given back on each of the two refunds. The 1 owed at the start
    // therefore goes to 0.985 and then to the 0.97 checked at the end.
    EXPECT_EQ((*r)["dev_fee_back"], 0.015);
    EXPECT_TRUE(refund::ours_snapshot().contains(txid));
    EXPECT_EQ(node_.rpc("gettransaction", Json::array({txid}))["comment"], comment);
    EXPECT_FALSE(open_payout());
  }
  EXPECT_EQ(paid_to(foreign_address()), 2);
  EXPECT_EQ(devfee::read()["owed"], 0.97);
}

TEST_F(RefundIntegration, refuses_a_bad_amount_or_request_before_any_node_call) {
  const double inf = std::numeric_limits<double>::infinity();
  // The amount limit lies between this test and the next: 21000000001 is refused here without a
  // node call, while 21000000000 gets as far as the balance check there.
  const struct {
    Json amount;
    Json request_id;
    const char* error;
  } cases[] = {
      {0, "r-1", kRefundBadAmount},
      {-1, "r-1", kRefundBadAmount},
      {21000000001.0, "r-1", kRefundBadAmount},
      {1, nullptr, "환불 요청 번호가 없습니다. 환불 창을 닫고 다시 열어 주세요."},
      {1, "", "환불 요청 번호가 없습니다. 환불 창을 닫고 다시 열어 주세요."},
      {1, "has space", "환불 요청 번호가 없습니다. 환불 창을 닫고 다시 열어 주세요."},
      {1, std::string(129, 'a'), "환불 요청 번호가 없습니다. 환불 창을 닫고 다시 열어 주세요."},
  };
  for (const auto& c : cases) {
    clear_requests();
    // The 0 is only a placeholder that c.amount overwrites. The last four cases carry a good
    // amount, so their refusal can only come from the request id.
    EXPECT_EQ(error_of(refund(0, {{"amount", c.amount}, {"requestId", c.request_id}})), c.error) << c.amount;
    EXPECT_TRUE(calls().empty()) << c.amount;
  }
  // NaN and infinity cannot travel in JSON: the routine itself.
  for (const double amount : {std::nan(""), inf, -inf}) {
    clear_requests();
    // Calls the coroutine directly and blocks until it ends, with no passphrase and a valid id, so
    // the amount is the only thing left to refuse.
    const auto r = rt::block(refund::refund(foreign_address(), amount, "", std::nullopt, "r-1"));
    EXPECT_EQ(error_of(r), kRefundBadAmount) << amount;
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(RefundIntegration, checks_the_address_then_the_balance) {
  fund(12);
  clear_requests();
  EXPECT_EQ(error_of(refund(1, {{"toAddress", "nonsense"}})), kRefundBadAddress);
  // One call only: a bad address ends the refund before the balance is asked for.
  EXPECT_EQ(methods(), (Methods{"validateaddress"}));
  // The address is used exactly as given: with a blank around it, the node does not know it.
  EXPECT_EQ(error_of(refund(1, {{"toAddress", " " + foreign_address()}})), kRefundBadAddress);

  const struct {
    double amount;
    const char* error;
  } over[] = {
      {12.5, "지갑에 12 RVN 있습니다. 12.5 RVN을 보낼 수 없습니다. 환불은 새로 보내는 것이라 잔액이 있어야 합니다."},
      {21000000000.0,
       "지갑에 12 RVN 있습니다. 21000000000 RVN을 보낼 수 없습니다. 환불은 새로 보내는 것이라 잔액이 있어야 합니다."},
  };
  for (const auto& c : over) {
    clear_requests();
    // These calls share the default id with different amounts, and the refund of 12 below still
    // reaches the send. A refusal at the balance check therefore does not tie the id to its
    // amount.
    EXPECT_EQ(error_of(refund(c.amount)), c.error);
    EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance"}));
  }

  // Equal to the balance passes the check: the node itself then refuses for the fee.
  clear_requests();
  // 12 of 12 leaves nothing for the network fee. The refusal comes from the node's send, after the
  // journal has been involved, so the pending file is checked as well.
  EXPECT_FALSE(refund(12));
  EXPECT_EQ(count("sendtoaddress"), 1u);
  EXPECT_FALSE(open_payout());

  // A balance the node will not give counts as 0, written out without an exponent.
  fault({{"method", "getbalance"}, {"mode", "error"}, {"code", -1}, {"message", "no"}});
  // 0.00000001 is the smallest unit of the coin, and default number formatting would print it as
  // 1e-08.
  EXPECT_EQ(error_of(refund(0.00000001, {{"requestId", "tiny"}})),
            "지갑에 0 RVN 있습니다. 0.00000001 RVN을 보낼 수 없습니다. 환불은 새로 보내는 것이라 잔액이 있어야 합니다.");
}

TEST_F(RefundIntegration, opens_a_locked_wallet_for_the_one_payment_and_locks_it_again) {
  fund(10);
  encrypt();
  clear_requests();
  // Without a passphrase the refund stops once getwalletinfo shows the lock, before any unlock or
  // send is tried.
  EXPECT_EQ(error_of(refund(1)), kRefundLocked);
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo"}));

  clear_requests();
  const auto wrong = refund(1, {{"passphrase", "wrong"}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("passphrase"), std::string::npos) << "the node's own words: " << wrong.error();
  // No walletlock follows a failed unlock, since the refund never opened the wallet.
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo", "walletpassphrase"}));

  // A failing send still locks again, and its own text is answered.
  fault({{"method", "sendtoaddress"}, {"mode", "error"}, {"code", -6}, {"message", "Insufficient funds"}});
  clear_requests();
  EXPECT_EQ(error_of(refund(1, {{"passphrase", kPass}})), "sendtoaddress: Insufficient funds");
  EXPECT_EQ(methods(), (Methods{"validateaddress", "getbalance", "getwalletinfo", "walletpassphrase", "sendtoaddress",
                                "walletlock"}));
  // Index 3 is the walletpassphrase call. Its 30 is the unlock time in seconds, after which the
  // node locks the wallet by itself even if the program dies before walletlock.
  EXPECT_EQ(calls()[3].second, Json::array({kPass, 30}));
  EXPECT_TRUE(locked());
  // The node surely refused: nothing stays open.
  EXPECT_FALSE(open_payout());
  fault({{"method", "sendtoaddress"}, {"mode", "none"}});

  clear_requests();
  // Same default id as the send the node refused just above: a sure refusal leaves the request
  // free to be tried again and paid.
  ASSERT_TRUE(refund(1, {{"passphrase", kPass}}));
  EXPECT_TRUE(locked());
  EXPECT_EQ(count("walletlock"), 1u);

  // Opened by the owner: used as it is and left open.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  clear_requests();
  // Needs a new id, because "refund-1" has now paid and would be answered from the journal without
  // touching the wallet. No passphrase is given either, so the payment relies on the owner's
  // opening alone.
  ASSERT_TRUE(refund(1, {{"requestId", "owner-opened"}}));
  EXPECT_EQ(count("walletpassphrase") + count("walletlock"), 0u);
  EXPECT_FALSE(locked());
}

// The opening is counted by holders: the refund makes one, the quick operation joins and leaves,
// and the wallet is locked when the last holder goes. Locking at the end of every operation would
// shut the wallet while the refund still needs it.
TEST_F(RefundIntegration, shares_the_wallet_unlock_with_the_programs_other_operations) {
  fund(10);
  encrypt();
  // While the refund waits on its send, it counts as one holder of the
  // opening: another operation of ours finishing meanwhile does not lock the
  // wallet under it.
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  // Runs on a thread of its own because the refund blocks for as long as the node holds its send.
  auto paying = std::async(std::launch::async, [this] { return refund(1, {{"passphrase", kPass}}); });
  // The checks below mean something only once the send has reached the node, since by then the
  // refund has opened the wallet.
  ASSERT_EQ(held(1), 1);
  EXPECT_EQ(sends::unlock_holders(), 1);
  sends::Operation quick = [] { return vezav::call_rpc("getblockcount", Json::array()); };
  ASSERT_TRUE(rt::block(sends::with_unlocked(std::string(kPass), std::move(quick))));
  EXPECT_FALSE(locked());
  node_.rpc("standin_release", Json::array({{{"method", "sendtoaddress"}}}));
  // Waits for the refund to finish completely. The lock and the holder count are settled only
  // after that.
  const auto paid = paying.get();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_TRUE(locked());
  EXPECT_EQ(sends::unlock_holders(), 0);
}

TEST_F(RefundIntegration, a_retried_request_never_pays_twice) {
  fund(10);
  const auto first = refund(1, {{"requestId", "again"}});
  ASSERT_TRUE(first) << first.error();
  // The wallet now holds too little for another: the retry is answered from the journal.
  clear_requests();
  const auto retry = refund(1, {{"requestId", "again"}});
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ((*retry)["txid"], (*first)["txid"]);
  // Not even validateaddress is called, so the journal is consulted before the address and balance
  // checks.
  EXPECT_TRUE(calls().empty());
  // The same id for another refund is not the same request.
  EXPECT_EQ(error_of(refund(2, {{"requestId", "again"}})), "기존 지급 내용과 다릅니다.");
  EXPECT_EQ(paid_to(foreign_address()), 1);
}

// In each case the program cannot tell whether the coins left, because the answer is dropped,
// unreadable or without a txid. The record must then stay open and block further refunds.
TEST_F(RefundIntegration, a_refund_whose_outcome_is_unknown_stays_open_and_is_never_sent_again) {
  const struct {
    const char* mode;
    const char* starts;
  } cases[] = {
      {"commit_then_drop", "SENT_UNKNOWN: "},
      {"not_json", "SENT_UNKNOWN: "},
      {"null_result", "SENT_UNKNOWN: sendtoaddress did not return a txid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removes the record the previous case left open, which would otherwise block this one, and
    // lets the id "unknown" be used again.
    std::filesystem::remove_all(app_ / "payouts");
    fund(10);
    fault({{"method", "sendtoaddress"}, {"mode", c.mode}});
    clear_requests();
    const auto r = refund(1, {{"requestId", "unknown"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    EXPECT_TRUE(r.error().ends_with(sends::kUnknownAdvice)) << r.error();
    // The caller has only the error text to go by, so the prefix must be enough to recognise a
    // refund that may have been paid.
    EXPECT_TRUE(refund::may_have_sent(r.error()));
    EXPECT_TRUE(open_payout());
    fault({{"method", "sendtoaddress"}, {"mode", "none"}});

    // The fault is already switched off, so a send would succeed now: the refusal comes from the
    // open record. Another id is refused too, because the record blocks the whole refund journal
    // and not just its own request.
    EXPECT_EQ(error_of(refund(1, {{"requestId", "unknown"}})), kRefundUnconfirmed);
    EXPECT_EQ(error_of(refund(1, {{"requestId", "another"}})), kRefundUnconfirmed);
    EXPECT_EQ(count("sendtoaddress"), 1u);
  }
  // Refusals that surely sent nothing say so.
  EXPECT_FALSE(refund::may_have_sent(kRefundLocked));
  // A refund blocked by an earlier open record sent nothing itself, so this sentence does not
  // count as a possible payment.
  EXPECT_FALSE(refund::may_have_sent(kRefundUnconfirmed));
  EXPECT_FALSE(refund::may_have_sent("sendtoaddress: Insufficient funds"));
}

// ---------------------------------------------------------------------------
// Who paid.

class RefundPayerIntegration : public RefundIntegration {
 protected:
  void SetUp() override {
    RefundIntegration::SetUp();
    // Shortens the wait so that the stalled explorer case ends in seconds. TearDown puts 12
    // seconds back, because the setting outlives the fixture.
    publicbook::set_timeout_for_tests(3s);
  }
  void TearDown() override {
    publicbook::set_timeout_for_tests(12s);
    RefundIntegration::TearDown();
  }
  Result<Json> payer_of_tx(const std::string& txid) { return rt::block(refund::refund_payer_of_tx(txid)); }

  // Must stay above the two guards: members are built in this order, and the guards' initialisers
  // read the explorer's certificate file and URL. They are also destroyed before it.
  ExplorerDouble explorer_;
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", explorer_.ca_file().string()};
  EnvGuard url_{"SABLEWICK_EXPLORER_URL", explorer_.base_url()};
};

TEST_F(RefundPayerIntegration, the_explorer_offers_only_one_well_formed_main_network_payer) {
  const std::string payer = foreign_address();
  const std::string other = mainnet_address_of("00112233445566778899aabbccddeeff00112233");
  const std::string testnet = "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef";
  // Swaps the last character for one that surely differs: 'a' becomes 'b', anything else becomes
  // 'a'. The address keeps its length and alphabet but its checksum no longer fits.
  const std::string bad_sum = payer.substr(0, payer.size() - 1) + (payer.back() == 'a' ? 'b' : 'a');
  const std::string one_payer = "공개 조회처가 알려 준 보낸 주소가 하나가 아니거나 올바른 주소가 아닙니다. 손님에게 물어봐 주세요.";
  const struct {
    const char* what;
    // The outer list holds the transaction's inputs, the inner one the addresses of a single
    // input. So {{payer}, {other}} is two inputs, and {{payer, other}} is one input with two
    // addresses.
    std::vector<std::vector<std::string>> inputs;
    Json address;
    // The note appears when addresses were named but none can be offered. With no address at all
    // there is nothing to warn about, and the answer is a plain null.
    std::string note;  // empty: no note
  } cases[] = {
      {"one input", {{payer}}, payer, ""},
      {"two inputs of one payer", {{payer}, {payer}}, payer, ""},
      {"two payers", {{payer}, {other}}, nullptr, one_payer},
      {"a multi-signature input", {{payer, other}}, nullptr, one_payer},
      {"a test-network address", {{testnet}}, nullptr, one_payer},
      {"a mistyped checksum", {{bad_sum}}, nullptr, one_payer},
      {"markup", {{"<img src=x>"}}, nullptr, one_payer},
      {"an input without addresses", {{}}, nullptr, ""},
      {"no inputs", {}, nullptr, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 62 letters and two digits make the 64 hex characters of a txid, ending in 10 for the first
    // case and 18 for the ninth. Each case has its own transaction, so no answer can come from
    // another.
    const std::string txid = std::string(62, 'a') + std::to_string(10 + n++);
    explorer_.paid_by(txid, c.inputs, other);
    const auto r = payer_of_tx(txid);
    ASSERT_TRUE(r) << r.error();
    // The whole object is compared, so a note that should not be there fails the case as well.
    Json want = {{"address", c.address}, {"source", "공개 조회처"}};
    if (!c.note.empty()) want["note"] = c.note;
    EXPECT_EQ(*r, want);
  }
}

TEST_F(RefundPayerIntegration, our_node_names_the_payer_when_it_knows_the_spent_output) {
  // A mined coin spends nothing: nobody paid it. (Mined while nothing waits,
  // so the block holds its coinbase alone.)
  const Json blocks = node_.rpc("generatetoaddress", Json::array({1, new_address()}));
  const Json block = node_.rpc("getblock", Json::array({blocks[0], 1}));
  ASSERT_EQ(block["tx"].size(), 1u);
  auto r = payer_of_tx(block["tx"][0]);
  ASSERT_TRUE(r) << r.error();
  // The null comes from the shop's own node, which knows for sure that a coinbase has no payer.
  // That is an answer, not a reason to ask the explorer.
  EXPECT_EQ(*r, (Json{{"address", nullptr}, {"source", "이 가게 서버"}}));

  // The wallet pays an order address from a coin it received at `mine`.
  const std::string mine = new_address();
  const std::string outside = pay(mine, 10);
  const std::string order = new_address();
  const std::string payment = node_.rpc("sendtoaddress", Json::array({order, 1})).get<std::string>();
  r = payer_of_tx(payment);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"address", mine}, {"source", "이 가게 서버"}}));
  // An input names only the transaction and output it spends, not an address. The look-up
  // therefore fetches `outside`, the transaction being spent, and reads the payer from its output.
  EXPECT_EQ(calls().back(), (std::pair<std::string, Json>{"getrawtransaction", Json::array({outside, 1})}));

  // Checked before the next step, which does use the explorer: both look-ups so far were settled
  // by the node alone.
  EXPECT_TRUE(explorer_.requests().empty());

  // The outside payment's own input is a coin the node never saw: the explorer is asked.
  const std::string customer = mainnet_address_of("1111111111111111111111111111111111111111");
  explorer_.paid_by(outside, {{customer}}, mine);
  r = payer_of_tx(outside);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"address", customer}, {"source", "공개 조회처"}}));
}

TEST_F(RefundPayerIntegration, explorer_failures_are_sentences) {
  const std::string txid(64, 'b');
  const struct {
    const char* what;
    HttpReply reply;
    const char* starts;  // nullptr: an answer without a payer
  } cases[] = {
      {"an unknown transaction", HttpReply::json({{"error", "Transaction not found"}}, 400), nullptr},
      {"not JSON", HttpReply::text("<html>busy</html>", 200), "공개 조회처의 답을 읽지 못했습니다: "},
      {"no answer", HttpReply::stall(), "공개 조회처에 닿지 못했습니다: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the reply for the same txid in each case, so every look-up has to ask the explorer
    // afresh and not reuse an earlier outcome.
    explorer_.tx(txid, c.reply);
    const auto r = payer_of_tx(txid);
    if (c.starts == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (Json{{"address", nullptr}, {"source", "공개 조회처"}}));
    } else {
      ASSERT_FALSE(r) << r->dump();
      // Only the start is fixed; what follows the colon is the detail of the particular failure.
      EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    }
  }
  EXPECT_EQ(error_of(payer_of_tx("not-a-txid")), "거래 번호 형식이 올바르지 않습니다.");
  // The length of 64 is right but 'g' is no hex digit, so the check has to cover the characters
  // and not just the count.
  EXPECT_EQ(error_of(payer_of_tx(std::string(63, 'b') + "g")), "거래 번호 형식이 올바르지 않습니다.");
}

TEST_F(RefundPayerIntegration, an_address_nobody_paid_is_not_found) {
  const std::string order = new_address();
  // A balance of 0 and an empty list of outputs: the explorer knows of no payment from which a
  // payer could be read.
  explorer_.holds(order, 0, Json::array());
  const auto r = command("refund_payer", {{"address", order}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"address", nullptr}, {"source", "찾지 못함"}}));
  // The explorer's failure on the address is the look-up's.
  explorer_.holds(order, 0, Json::object({{"error", "down"}}));
  // The balance fails too, so neither explorer answer about this address can be used. The
  // explorer's own word "down" must reach the owner, not the "not found" answer above.
  explorer_.balance(order, HttpReply::json({{"error", "down"}}, 500));
  EXPECT_EQ(error_of(command("refund_payer", {{"address", order}})), "공개 조회처가 거절했습니다: down");
}

TEST_F(RefundPayerIntegration, the_owner_refunds_the_payer_the_explorer_names) {
  fund(10);
  const std::string order = new_address();
  const std::string payment(64, 'c');
  const std::string customer = mainnet_address_of("0f0e0d0c0b0a09080706050403020100f0e0d0c0");
  // The explorer counts in the smallest unit: 250000000 is 2.5 coins at eight decimals, the amount
  // refunded below. The listed output leads to `payment`, whose input names the customer.
  explorer_.holds(order, 250000000, Json::array({{{"txid", payment}, {"vout", 0}, {"value", "250000000"}}}));
  explorer_.paid_by(payment, {{customer}}, order);

  const auto found = command("refund_payer", {{"address", order}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (Json{{"address", customer}, {"source", "공개 조회처"}}));
  const auto r = refund(2.5, {{"toAddress", (*found)["address"]}, {"requestId", "payer-1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(paid_to(customer), 1);
  // One request for the transaction in all: the refund pays the address it is given and does not
  // look the payer up again.
  EXPECT_EQ(explorer_.count("/api/v2/tx/" + payment), 1u);
}

}  // namespace
