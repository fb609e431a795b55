// Paying the developer fee against the stand-in node: one transaction for
// everything owed, booked in the ledger; the refusals that move no money; the
// wallet used only as the owner left it; the payout journal that keeps a lost
// or refused payment from being paid twice or blocking forever; a payment
// racing the payer and the accruals; the background payer's turns.
#include "shop/devfee_pay.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "support/command.h"
#include "wallet/send.h"
#include "wallet/wallet_node.h"

namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::write_file;
using wallet_testing::error_of;
using wallet_testing::kPass;

// Compared as the third parameter of "sendtoaddress" in the first test, so a changed wording in
// the payer fails there.
const std::string kComment = "Sablewick Desktop 개발비";
const std::string kWalletLockedSentence =
    "지갑이 잠겨 있어 개발비를 보내지 않았습니다. 지갑을 연 뒤 다시 보내 주세요.";
// Expected from the second attempt while "payouts/devfee.pending" still exists. The first attempt,
// whose answer was lost, fails with another text, so the two stages can be told apart.
const std::string kUnconfirmedSentence =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

class DevfeePay : public wallet_testing::WalletNode {
 protected:
  DevfeePay() : WalletNode(wallet_testing::kRoomyLimits) {}

  void SetUp() override {
    WalletNode::SetUp();
    fee_ = wallet_testing::foreign_address();
    devfee::use_fee_address_for_tests(fee_);
  }
  // Undone in the reverse order of SetUp. The fee address is an override that outlives the fixture
  // object, so passing nullopt here keeps it from reaching the next test.
  void TearDown() override {
    devfee::use_fee_address_for_tests(std::nullopt);
    WalletNode::TearDown();
  }

  fs::path ledger_path() const { return app_ / "devfee.json"; }
  void ledger(const Json& value) const { write_file(ledger_path(), value.dump(2)); }
  Json stored() const { return Json::parse(read_file(ledger_path())); }
  // A ledger that agrees with itself: one accrual row worth the whole of "owed". The tests build
  // on that single row, so a payment makes the history two rows long, and six accruals plus a
  // payment make it eight.
  Json owing(double owed) const {
    return {{"owed", owed},
            {"sent_total", 0.0},
            {"history", Json::array({{{"order", "Rorder1"},
                                      {"rvn", owed},
                                      {"at", 1700000000},
                                      {"usd_per_rvn", nullptr},
                                      {"price_src", ""}}})}};
  }
  // Asks the node how many sends reached the fee address, so a payment counts even when the payer
  // was told that it failed.
  std::int64_t paid_to_fee() {
    return node_.rpc("standin_sends", Json::array({{{"address", fee_}}})).get<std::int64_t>();
  }
  // The file's existence is the open state of the journal. A finished payout has no such file and
  // leaves a "devfee-….done" receipt in the same folder instead.
  bool payout_open() const { return fs::exists(app_ / "payouts" / "devfee.pending"); }
  lib::Answer pay() { return command("fee_pay"); }
  // Needs a "standin_hold" set beforehand and another thread whose call will run into it; it spins
  // until the node reports that call as held. On return the other thread is known to be in the
  // middle of its request, with no sleep involved.
  void wait_until_held() {
    while (node_.rpc("standin_held").get<int>() == 0)
      std::this_thread::yield();
  }

  std::string fee_;
  // An accrual asks the rate markets; here they are all a closed loopback port.
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},   {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere}, {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
};

TEST_F(DevfeePay, pays_everything_owed_in_one_transaction_and_books_it) {
  fund(10);
  Json before = owing(0.5);
  // A non-zero total and a key the payer doesn't know. After the payment 1.25 + 0.5 must read
  // 1.75, and "note" must still be there, in its old place after "history".
  before["sent_total"] = 1.25;
  before["note"] = "kept";
  ledger(before);
  // Funding talks to the node as well; clearing here makes the counts below belong to the payment
  // alone.
  clear_requests();

  const auto answer = pay();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer), (std::vector<std::string>{"txid", "sent", "left"}));
  const std::string txid = (*answer)["txid"];
  EXPECT_EQ((*answer)["sent"], 0.5);
  EXPECT_EQ((*answer)["left"], 0.0);

  EXPECT_EQ(paid_to_fee(), 1);
  EXPECT_EQ(count("sendtoaddress"), 1u);
  for (const auto& [method, params] : calls()) {
    if (method == "sendtoaddress") {
      // The final false is the node's option to take the network fee out of the amount, so the fee
      // address receives the full 0.5 and the wallet bears the network fee on top.
      EXPECT_EQ(params, Json::array({fee_, 0.5, kComment, "", false}));
    }
  }
  EXPECT_EQ(count("walletpassphrase"), 0u) << "the payer never opens the wallet";

  const Json after = stored();
  EXPECT_EQ(testing_support::keys_in_order(after),
            (std::vector<std::string>{"owed", "sent_total", "history", "note"}));
  EXPECT_EQ(after["owed"], 0.0);
  EXPECT_EQ(after["sent_total"], 1.75);
  ASSERT_EQ(after["history"].size(), 2u);
  const Json& row = after["history"][1];
  EXPECT_EQ(testing_support::keys_in_order(row), (std::vector<std::string>{"sent", "txid", "at"}));
  EXPECT_EQ(row["sent"], 0.5);
  EXPECT_EQ(row["txid"], txid);
  EXPECT_GT(row["at"].get<std::int64_t>(), 1700000000);

  EXPECT_FALSE(payout_open());
  std::size_t receipts = 0;
  for (const auto& entry : fs::directory_iterator(app_ / "payouts")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("devfee-") && name.ends_with(".done")) {
      ++receipts;
      EXPECT_NE(read_file(entry.path()).find(txid), std::string::npos) << "the receipt names the transaction";
    }
  }
  EXPECT_EQ(receipts, 1u);
  EXPECT_TRUE(refund::ours_snapshot().contains(txid)) << "the payment is one of our own transactions";
  // The flag has to be down again after a payment, since a raised one answers the next attempt
  // with "already sending".
  EXPECT_FALSE(devfee::PAYING.load());

  // The desk's box shows the payment.
  const auto status = command("fee_owed");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["owed"], 0.0);
  EXPECT_EQ((*status)["sent_total"], 1.75);
  EXPECT_EQ((*status)["last_sent"]["txid"], txid);
}

TEST_F(DevfeePay, pays_from_one_hundredth_and_rounds_to_eight_decimals) {
  fund(10);
  // Both limits are inclusive: 0.01 is enough and 1000 is not yet too much. In the middle case
  // 0.123456789 is sent as 0.12345679, slightly more than was owed, and "left" must still read 0.0
  // and not a tiny negative number.
  const struct {
    double owed;
    double sent;
  } cases[] = {{0.01, 0.01}, {0.123456789, 0.12345679}, {1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owed);
    // The ten coins of the start can't cover this case; 1001 leaves room for the network fee
    // beside the 1000 sent.
    if (c.owed == 1000) fund(1001);
    ledger(owing(c.owed));
    const auto answer = pay();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["sent"], c.sent);
    EXPECT_EQ((*answer)["left"], 0.0);
  }
  EXPECT_EQ(paid_to_fee(), 3);
}

TEST_F(DevfeePay, refusals_before_the_payment_move_nothing_and_ask_the_node_nothing) {
  fund(10);
  // The amounts sit just outside the limits: 0.00999999 is one hundred-millionth under the minimum
  // and 1000.5 is over the cap. An "owed" that is text, or a ledger that is a list, counts as
  // nothing owed, while text that isn't JSON is reported as damage. A null address keeps the valid
  // one from SetUp.
  const struct {
    const char* ledger;  // nullptr: no file
    const char* address;
    std::string refusal;
  } cases[] = {
      {nullptr, nullptr, "개발비 장부를 확인할 수 없습니다."},
      {"{not json", nullptr, "개발비 장부가 손상되었습니다. 정산을 보류합니다."},
      {R"({"owed": 0.00999999, "sent_total": 0, "history": []})", nullptr, "아직 보낼 만큼 쌓이지 않았습니다."},
      {R"({"owed": "lots", "sent_total": 0, "history": []})", nullptr, "아직 보낼 만큼 쌓이지 않았습니다."},
      {R"([1, 2])", nullptr, "아직 보낼 만큼 쌓이지 않았습니다."},
      {R"({"owed": 1000.5, "sent_total": 0, "history": []})", nullptr,
       "쌓인 개발비가 1,000 RVN을 넘어 보내지 않았습니다. 개발비 장부가 맞는지 먼저 확인해 주세요."},
      {R"({"owed": 0.5, "sent_total": 0, "history": []})", "", "보낼 주소가 아직 정해지지 않았습니다."},
      {R"({"owed": 0.5, "sent_total": 0, "history": []})", "RNotBase58lIO0xxxxxxxxxxxxxxxxxxxx",
       "보낼 주소가 아직 정해지지 않았습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ledger ? c.ledger : "no ledger");
    fs::remove(ledger_path());
    if (c.ledger) write_file(ledger_path(), c.ledger);
    if (c.address) devfee::use_fee_address_for_tests(c.address);
    clear_requests();
    EXPECT_EQ(error_of(pay()), c.refusal);
    // No request at all, not even for the lock state: these refusals are decided from the ledger
    // and the address before the node is asked. The front() in the message is evaluated only when
    // the check fails, so it isn't reached on an empty list.
    EXPECT_TRUE(calls().empty()) << calls().front().first;
    if (c.ledger) {
      EXPECT_EQ(read_file(ledger_path()), c.ledger);
    }
    EXPECT_FALSE(fs::exists(app_ / "payouts"));
    // The last two cases replace the address; without this the refusal of one case would decide
    // the next.
    devfee::use_fee_address_for_tests(fee_);
  }
  EXPECT_FALSE(devfee::PAYING.load());
}

TEST_F(DevfeePay, a_locked_wallet_is_left_locked_and_nothing_is_journaled) {
  fund(10);
  encrypt();
  ledger(owing(0.5));
  const std::string before = read_file(ledger_path());
  clear_requests();
  EXPECT_EQ(error_of(pay()), kWalletLockedSentence);
  EXPECT_EQ(count("walletpassphrase"), 0u);
  EXPECT_EQ(count("sendtoaddress"), 0u);
  EXPECT_TRUE(locked());
  EXPECT_FALSE(payout_open());
  EXPECT_EQ(read_file(ledger_path()), before);
}

// The fault this guards against: the payer sending from a wallet that another
// operation of ours had opened for itself, without the owner's word.
TEST_F(DevfeePay, never_pays_from_a_wallet_opened_for_another_operation) {
  fund(10);
  encrypt();
  ledger(owing(0.5));
  // Holding "getbalance" stops the other operation after its unlock and before its relock, which
  // is the window the payer has to respect.
  node_.rpc("standin_hold", Json::array({{{"method", "getbalance"}}}));
  auto other = std::async(std::launch::async, [] {
    sends::Operation op = []() -> rt::Task<Result<Json>> {
      auto r = co_await vezav::call_rpc("getbalance", Json::array());
      co_return r;
    };
    return rt::block(sends::with_unlocked_as(std::string(kPass), std::move(op), sends::UnlockPolicy{}));
  });
  wait_until_held();
  // Without this the test could pass for the wrong reason: the refusal must come although the node
  // itself reports the wallet as open, so a look at the lock state alone isn't enough for the
  // payer.
  ASSERT_FALSE(locked()) << "the other operation holds the wallet open";
  clear_requests();
  EXPECT_EQ(error_of(pay()), kWalletLockedSentence);
  EXPECT_EQ(count("sendtoaddress"), 0u);
  // Must come before other.get(), which waits for the held call to be answered. Once it is,
  // with_unlocked_as locks the wallet again, as the next check of locked() shows.
  node_.rpc("standin_release");
  ASSERT_TRUE(other.get());
  EXPECT_TRUE(locked());
  EXPECT_EQ(paid_to_fee(), 0);

  // Opened by the owner, the wallet is used as it is.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  const auto paid = pay();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(paid_to_fee(), 1);
}

// The fault this guards against: a payment the node plainly refused kept the
// journal open, and every later fee payment was refused until the owner
// cleared a payout that never happened.
TEST_F(DevfeePay, a_plain_refusal_closes_the_payout_so_the_next_payment_goes_through) {
  // No funding yet, so the node answers with a definite error. That proves no money moved, and the
  // payout may be closed at once, unlike a lost answer.
  ledger(owing(0.5));
  const std::string before = read_file(ledger_path());
  const auto poor = pay();
  ASSERT_FALSE(poor);
  EXPECT_NE(poor.error().find("Insufficient funds"), std::string::npos) << poor.error();
  EXPECT_FALSE(payout_open());
  EXPECT_EQ(read_file(ledger_path()), before);

  fund(10);
  const auto paid = pay();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ(paid_to_fee(), 1);
}

TEST_F(DevfeePay, an_unknown_outcome_keeps_the_payout_open_and_the_next_attempt_is_refused) {
  fund(10);
  ledger(owing(0.5));
  const std::string before = read_file(ledger_path());
  // Two answers that leave the outcome open: a connection dropped after the send, and a reply
  // without a transaction id. The messages differ, but both must keep the pending file and leave
  // the ledger's bytes alone.
  const struct {
    const char* mode;
    std::string starts;
  } cases[] = {
      {"commit_then_drop", "SENT_UNKNOWN: "},
      {"null_result", "보내지 못했습니다. 지갑이 잠겨 있는지 확인해 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removes the payout left open by the previous mode, which would otherwise refuse this mode's
    // first payment before it reached the fault.
    fs::remove_all(app_ / "payouts");
    fault({{"method", "sendtoaddress"}, {"mode", c.mode}, {"times", 1}});
    const auto first = pay();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with(c.starts)) << first.error();
    EXPECT_TRUE(payout_open());
    EXPECT_EQ(read_file(ledger_path()), before);

    clear_requests();
    EXPECT_EQ(error_of(pay()), kUnconfirmedSentence);
    rt::block(devfee::auto_pay_once());
    EXPECT_EQ(count("sendtoaddress"), 0u);
  }
  EXPECT_LE(paid_to_fee(), 2) << "at most one payment per lost answer";
}

// A payment under way refuses the desk and the payer at once, and the fees
// accrued meanwhile stay owed after it.
TEST_F(DevfeePay, a_payment_under_way_refuses_the_others_and_loses_no_accrual) {
  fund(10);
  ledger(owing(0.5));
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  auto first = std::async(std::launch::async, [this] { return pay(); });
  wait_until_held();

  EXPECT_EQ(error_of(pay()), "이미 개발비를 보내는 중입니다. 잠시 뒤에 다시 확인해 주세요.");
  rt::block(devfee::auto_pay_once());
  std::vector<std::thread> accruals;
  // Run and joined while the payment is still held, so an accrual must not wait for the payment to
  // end; if it did, the join would block before the release below. Six keys at 0.01 make 0.06.
  for (int i = 0; i < 6; ++i)
    accruals.emplace_back([i] { rt::block(devfee::accrue("Rlate" + std::to_string(i), 0.01)); });
  for (auto& t : accruals)
    t.join();

  node_.rpc("standin_release");
  const auto paid = first.get();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ((*paid)["sent"], 0.5);
  // The booking subtracts what was sent from the ledger as it stands then: 0.5 + 0.06 - 0.5 =
  // 0.06. Writing zero, or the amounts read before the send, would drop the six accruals.
  EXPECT_EQ((*paid)["left"], 0.06);
  EXPECT_EQ(paid_to_fee(), 1);
  EXPECT_EQ(count("sendtoaddress"), 1u);

  const Json after = stored();
  EXPECT_EQ(after["owed"], 0.06);
  EXPECT_EQ(after["sent_total"], 0.5);
  ASSERT_EQ(after["history"].size(), 8u) << after["history"].dump();
  EXPECT_EQ(after["history"][7]["sent"], 0.5);
  EXPECT_FALSE(devfee::PAYING.load());

  // The next payment sends what was accrued meanwhile, and no more.
  const auto next = pay();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["sent"], 0.06);
  EXPECT_EQ(stored()["owed"], 0.0);
  EXPECT_EQ(stored()["sent_total"], 0.56);
}

// A refund credit that lands between the send and the booking: owed never
// goes below zero.
TEST_F(DevfeePay, owed_never_turns_negative_when_it_fell_during_the_payment) {
  fund(10);
  ledger(owing(0.5));
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  auto first = std::async(std::launch::async, [this] { return pay(); });
  wait_until_held();
  // One hundredth of 30 is 0.3, which leaves 0.2 owed while 0.5 is on its way. Booking would give
  // 0.2 - 0.5 = -0.3, so the result is held at zero.
  EXPECT_EQ(devfee::refund_credit(30), 0.3);
  node_.rpc("standin_release");
  const auto paid = first.get();
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_EQ((*paid)["sent"], 0.5);
  EXPECT_EQ((*paid)["left"], 0.0);
  EXPECT_EQ(stored()["owed"], 0.0);
}

// The background payer with its wait handed in: nothing before the first
// wait, nothing below one hundredth, nothing from a locked wallet.
TEST_F(DevfeePay, the_background_payer_waits_first_and_pays_only_an_open_wallet_owing_enough) {
  fund(10);
  // In the second case the first turn asks for the wallet twice and pays; the two turns after it
  // find nothing owed and don't ask. A debt under the minimum is dismissed before the wallet is
  // looked at, hence the zero in the first case. The locked case comes last because the wallet
  // stays encrypted from then on.
  const struct {
    double owed;
    bool lock;
    std::size_t sends;        // "sendtoaddress" calls
    std::size_t wallet_asks;  // "getwalletinfo" calls
  } cases[] = {
      {0.009, false, 0, 0},
      {0.5, false, 1, 2},  // the lock state, then the payment's own look
      {0.5, true, 0, 3},   // every turn looks, none pays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owed);
    if (c.lock) encrypt();
    ledger(owing(c.owed));
    clear_requests();
    int turns = 0;
    std::vector<std::size_t> asked_before_wait;
    // Stands in for the timer. It answers true for turns 1 to 3 and false on the fourth call,
    // which ends the loop, so turns finishes at 4 after three rounds of work.
    auto wait = [&]() -> rt::Task<bool> {
      asked_before_wait.push_back(calls().size());
      co_return ++turns <= 3;
    };
    rt::block(devfee::auto_pay_loop(wait));
    EXPECT_EQ(turns, 4);
    EXPECT_EQ(asked_before_wait.front(), 0u) << "asked the node before the first wait";
    EXPECT_EQ(count("sendtoaddress"), c.sends);
    EXPECT_EQ(count("getwalletinfo"), c.wallet_asks);
  }
  EXPECT_EQ(paid_to_fee(), 1);
}

}  // namespace
