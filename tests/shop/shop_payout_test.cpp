// Paying an order's total with the developer fee against the stand-in node:
// the outputs, the refusals, the wallet opened and locked again, and the
// payout journal that keeps a repeated or interrupted request from paying twice.
#include "shop/shop_payout.h"

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/refund.h"
#include "support/command.h"
#include "wallet/payout_guard.h"
#include "wallet/wallet_node.h"

namespace {

using testing_support::command;
using wallet_testing::kPass;
using Methods = std::vector<std::string>;

// shop_ is an address of the node's own wallet and fee_ comes from outside it, so the two differ
// unless a test passes the same one on purpose.
class PayOrderIntegration : public wallet_testing::WalletNode {
 protected:
  PayOrderIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // The base set-up has to run first, because the shop address is asked from the node it starts.
  void SetUp() override {
    WalletNode::SetUp();
    shop_ = node_.rpc("getnewaddress", Json::array({"takings"})).get<std::string>();
    fee_ = wallet_testing::foreign_address();
  }
  // Keys in `extra` replace the defaults or add to them, which is how tests change feeAddress or
  // supply a passphrase. Without it no passphrase is sent at all.
  lib::Answer pay_order(double total, Json extra = Json::object()) {
    Json args = {{"shopAddress", shop_}, {"total", total}, {"feeRate", 0.01}, {"feeAddress", fee_}};
    args.update(extra);
    return command("pay_order", std::move(args));
  }
  // The answer is a number of payments and not an amount: one order of 1 RVN and one of 0.5 would
  // give 2.
  std::int64_t paid_to(const std::string& address) {
    return node_.rpc("standin_sends", Json::array({{{"address", address}}})).get<std::int64_t>();
  }
  // The journal file is present while a payment's outcome is unknown, and gone once the node has
  // clearly accepted or refused it.
  bool open_payout() { return std::filesystem::exists(app_ / "payouts" / "order.pending"); }

  std::string shop_;
  std::string fee_;
};

// The fee is the total times 0.01, rounded to eight decimals, and the shop gets the remainder, so
// the outputs always add up to the total: 0.12345678 gives a fee of 0.00123457 and a share of
// 0.12222221. A fee of 0.00000546 is still sent; the 0.000005 from a total of 0.0005 is left out
// and the shop receives everything.
TEST_F(PayOrderIntegration, pays_the_share_and_the_fee_in_one_transaction) {
  fund(10);
  const struct {
    double total;
    const char* fee_address;  // nullptr: the test's foreign address
    Json outputs;             // by role: "shop", "fee"
    const char* skip_reason;
  } cases[] = {
      {1, nullptr, {{"shop", 0.99}, {"fee", 0.01}}, ""},
      {0.000546, nullptr, {{"shop", 0.00054054}, {"fee", 0.00000546}}, ""},
      {0.12345678, nullptr, {{"shop", 0.12222221}, {"fee", 0.00123457}}, ""},
      {0.0005, nullptr, {{"shop", 0.0005}}, "개발비가 너무 작아 보내지 않습니다"},
      {0.5, "  ", {{"shop", 0.5}}, "개발비 주소가 정해지지 않았습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // Forgets the calls of earlier rounds, so methods() below shows this payment's alone.
    clear_requests();
    const std::string fee = c.fee_address ? c.fee_address : fee_;
    const auto r = pay_order(c.total, {{"feeAddress", fee}});
    ASSERT_TRUE(r) << r.error();
    Json outputs = Json::object();
    outputs[shop_] = c.outputs["shop"];
    if (c.outputs.contains("fee")) outputs[fee] = c.outputs["fee"];
    // The wallet is not encrypted here, so no call to open or lock it may appear, and both outputs
    // must travel in a single sendmany.
    EXPECT_EQ(methods(), (Methods{"getwalletinfo", "sendmany"}));
    EXPECT_EQ(calls().back().second, Json::array({"", outputs}));
    EXPECT_EQ((*r)["txid"].get<std::string>().size(), 64u);
    EXPECT_EQ((*r)["split"]["skip_reason"], c.skip_reason);
    EXPECT_EQ((*r)["split"]["total"], c.total);
    // Ours, for the wallet page's list of spends this program made.
    EXPECT_TRUE(refund::ours_snapshot().contains((*r)["txid"].get<std::string>()));
    EXPECT_FALSE(open_payout());
  }
  // Three of the five rows pay fee_; the too small fee and the blank address produce no such
  // output.
  EXPECT_EQ(paid_to(fee_), 3);
}

// The last row pads the two addresses with different white space, so they must be trimmed before
// they are compared.
TEST_F(PayOrderIntegration, refusals_come_before_any_node_call) {
  const struct {
    double total;
    std::string shop, fee;
    const char* error;
  } cases[] = {
      {0, shop_, fee_, "결제 금액이 0보다 커야 합니다."},
      {-1, shop_, fee_, "결제 금액이 0보다 커야 합니다."},
      {1, shop_, shop_, "가게 주소와 개발비 주소가 같습니다."},
      {1, " " + shop_ + "\n", "\t" + shop_, "가게 주소와 개발비 주소가 같습니다."},
  };
  // With a locked wallet and the right passphrase at hand, opening the wallet before checking the
  // order would show up as a node call.
  encrypt();
  for (const auto& c : cases) {
    clear_requests();
    const auto r =
        pay_order(c.total, {{"shopAddress", c.shop}, {"feeAddress", c.fee}, {"passphrase", kPass}});
    EXPECT_EQ(wallet_testing::error_of(r), c.error);
    EXPECT_TRUE(calls().empty()) << c.error;
  }
}

// Three attempts on one locked wallet: no passphrase stops after getwalletinfo, a wrong one stops
// at walletpassphrase, and the right one pays. walletlock is expected only where the wallet was
// really opened.
TEST_F(PayOrderIntegration, a_locked_wallet_is_opened_for_the_one_payment_and_locked_again) {
  fund(10);
  encrypt();
  clear_requests();
  auto r = pay_order(1, {{"passphrase", nullptr}});
  EXPECT_EQ(wallet_testing::error_of(r), "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  EXPECT_EQ(methods(), (Methods{"getwalletinfo"}));

  clear_requests();
  r = pay_order(1, {{"passphrase", "wrong"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("passphrase"), std::string::npos) << "the node's own words: " << r.error();
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase"}));

  clear_requests();
  r = pay_order(1, {{"passphrase", kPass}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase", "sendmany", "walletlock"}));
  // The 30 is the number of seconds after which the node locks the wallet by itself, should
  // walletlock never reach it.
  EXPECT_EQ(calls()[1].second, Json::array({kPass, 30}));
  EXPECT_TRUE(locked());
  EXPECT_EQ(paid_to(shop_), 1);
}

// The wallet is never funded, so sendmany is refused. A refusal is a definite answer that nothing
// went out, so the journal entry is cleared and the order can be tried again.
TEST_F(PayOrderIntegration, a_refused_payment_still_locks_the_wallet_and_leaves_no_payout_open) {
  encrypt();
  clear_requests();
  const auto r = pay_order(1, {{"passphrase", kPass}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Insufficient funds"), std::string::npos) << r.error();
  EXPECT_EQ(methods(), (Methods{"getwalletinfo", "walletpassphrase", "sendmany", "walletlock"}));
  EXPECT_TRUE(locked());
  EXPECT_FALSE(open_payout());
}

// The fault this guards against: a payment whose answer was lost went out, and
// asking again paid the order a second time.
TEST_F(PayOrderIntegration, a_repeat_after_a_lost_answer_does_not_pay_twice) {
  fund(10);
  fault({{"method", "sendmany"}, {"mode", "commit_then_drop"}});
  const auto first = pay_order(1);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("SENT_UNKNOWN: ")) << first.error();
  EXPECT_TRUE(open_payout());

  clear_requests();
  const auto again = pay_order(1);
  EXPECT_EQ(wallet_testing::error_of(again), payout_guard::kUnconfirmed);
  // The repeat is turned down because of the open journal entry, before another sendmany could go
  // out.
  EXPECT_EQ(count("sendmany"), 0u);
  EXPECT_EQ(paid_to(shop_), 1);
}

TEST_F(PayOrderIntegration, a_repeat_while_the_first_is_being_sent_does_not_pay_twice) {
  fund(10);
  // Holding sendmany inside the node keeps the first payment in flight for as long as the test
  // needs.
  node_.rpc("standin_hold", Json::array({{{"method", "sendmany"}}}));
  auto first = std::async(std::launch::async, [this] { return pay_order(1); });
  // Without this wait the second request could overtake the first and be the one that pays.
  while (node_.rpc("standin_held").get<int>() == 0)
    std::this_thread::yield();
  const auto again = pay_order(1);
  EXPECT_EQ(wallet_testing::error_of(again), payout_guard::kUnconfirmed);
  // The release has to come before first.get(), which would otherwise wait forever for the held
  // answer.
  node_.rpc("standin_release");
  const auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("sendmany"), 1u);
  EXPECT_EQ(paid_to(shop_), 1);
  // Settled, the journal lets the next order's payment through.
  ASSERT_TRUE(pay_order(1));
  EXPECT_EQ(paid_to(shop_), 2);
}

}  // namespace
