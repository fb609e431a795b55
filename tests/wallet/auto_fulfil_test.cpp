// Automatic delivery run as the desk runs it, against the stand-in node's real
// wallet: customers pay the claims' addresses, the cycle sends the assets with
// the node's "transfer", and the tests read back from the node what left the
// wallet (standin_sends counts from the node's saved ledger, so a send whose
// answer was lost still counts). Sends cut short at every step, a power cut
// of the delivered set's writer, and overlapping cycles are here too.
#include "shop/auto_fulfil.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "journal_files.h"
#include "shop/autodeliver.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using testing_support::EnvGuard;
using wallet_testing::error_of;
using wallet_testing::foreign_address;
using wallet_testing::kPass;
namespace fs = std::filesystem;

// The buyers' address: nobody this wallet knows, made by an independent encoder.
const std::string& buyer() {
  static const std::string a =
      oracle::run("address.mjs", {{"encode", {"3c8f1e2d3c4b5a69788796a5b4c3d2e1f0011224ff"}}})["encode"][0];
  return a;
}

class AutoFulfilIntegration : public wallet_testing::WalletNode {
 protected:
  AutoFulfilIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  void SetUp() override {
    WalletNode::SetUp();
    autodeliver::auto_disable();
    autodeliver::forget_loaded();
    // Stock to sell: BREAD and CAKE issued here, their ownership tokens moved
    // to another wallet (arming refuses while they are here).
    fund(1050);
    for (const char* name : {"BREAD", "CAKE"}) {
      node_.rpc("issue", Json::array({name, 1000}));
      node_.rpc("transfer", Json::array({std::string(name) + "!", 1, foreign_address()}));
    }
  }
  void TearDown() override {
    autodeliver::auto_disable();
    autodeliver::use_file_ops(nullptr);
    WalletNode::TearDown();
  }

  // A claim of one BREAD for 10 RVN worth 5 000 won, paid to a fresh address.
  Json claim(const std::string& address, Json changes = Json::object()) {
    Json offer = {{"asset", "BREAD"}, {"qty", 1},   {"address", address}, {"deliver_to", buyer()},
                  {"daily_cap", 10},  {"rvn", 10}, {"krw", 5000}};
    offer.update(changes);
    return offer;
  }
  std::string paid_claim_address(double amount = 10, int confirmations = 1) {
    const std::string a = new_address();
    pay(a, amount, confirmations);
    return a;
  }
  lib::Answer cycle(const Json& offers, std::uint32_t min_conf = 1,
                    std::optional<std::string> passphrase = std::nullopt) {
    Json args = {{"offers", offers}, {"minConf", min_conf}, {"passphrase", nullptr}};
    if (passphrase) args["passphrase"] = *passphrase;
    return command("auto_fulfil", std::move(args));
  }
  int delivered() { return node_.rpc("standin_sends", Json::array({buyer()})).get<int>(); }
  int held(int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         node_.rpc("standin_held").get<int>() < n && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    return node_.rpc("standin_held").get<int>();
  }
  void hold(const char* method) { node_.rpc("standin_hold", Json::array({{{"method", method}}})); }
  void release(const char* method) { node_.rpc("standin_release", Json::array({{{"method", method}}})); }
  Json fills_on_disk() { return Json::parse(testing_support::read_file(app_ / "fills.json")); }

  // The rate markets point at a closed loopback port unless a test gives its own.
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},   {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere}, {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
};

// ---------------------------------------------------------------------------
// Delivering.

TEST_F(AutoFulfilIntegration, a_paid_claim_is_delivered_once_and_a_later_cycle_leaves_it_alone) {
  const std::string a = paid_claim_address();
  clear_requests();
  const auto r = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["sent"].size(), 1u) << r->dump();
  const Json& sent = (*r)["sent"][0];
  EXPECT_EQ(testing_support::keys_in_order(sent),
            (std::vector<std::string>{"address", "asset", "qty", "to", "paid", "txid"}));
  EXPECT_EQ(sent["address"], a);
  EXPECT_EQ(sent["to"], buyer());
  EXPECT_EQ(sent["paid"], 10.0);
  EXPECT_EQ(sent["txid"].get<std::string>().size(), 64u);
  EXPECT_EQ((*r)["skipped"], Json::array());
  EXPECT_EQ(delivered(), 1);

  // The transfer as the node reads it: seven parameters, no message, no expiry.
  std::vector<Json> transfers;
  for (const auto& [m, p] : calls())
    if (m == "transfer") transfers.push_back(p);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0], Json::array({"BREAD", 1, buyer(), "", 0, "", ""}));
  // An unencrypted wallet is neither unlocked nor locked.
  EXPECT_EQ(count("walletpassphrase") + count("walletlock"), 0u);

  EXPECT_TRUE(fills_on_disk().contains(a));
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 1);
  // The fee of 1 % of the price is owed under the payment address.
  const Json fee = Json::parse(testing_support::read_file(app_ / "devfee.json"));
  EXPECT_EQ(fee["owed"], 0.1);
  EXPECT_EQ(fee["history"][0]["order"], a);

  // Also after a restart of the program.
  autodeliver::forget_loaded();
  const auto again = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"sent":[],"skipped":[]})");
  EXPECT_EQ(delivered(), 1);
}

// A claim the owner delivered by hand, whose page then never marked it (the
// window closed between the two calls): the cycle finds the hand delivery in
// the sale journal, sends nothing, and keeps the claim marked.
TEST_F(AutoFulfilIntegration, a_claim_delivered_by_hand_and_never_marked_is_not_sent_again) {
  const std::string a = new_address();
  const std::string payment = pay(a, 10);
  const Json by_hand = {{"asset", "BREAD"}, {"qty", 1},          {"toAddress", buyer()},    {"passphrase", nullptr},
                        {"paidRvn", 10},    {"orderAddr", a},    {"paymentTxid", payment},  {"paymentVout", 0}};
  const auto sent = command("fulfil_sale", by_hand);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(delivered(), 1);

  const auto r = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sent"], Json::array()) << r->dump();
  EXPECT_EQ((*r)["skipped"], Json::array({{{"address", a}, {"asset", "BREAD"}, {"why", "이미 손으로 보냄"}}}));
  EXPECT_EQ(delivered(), 1);
  EXPECT_TRUE(fills_on_disk().contains(a));
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 0);

  // The hand delivery asked again answers its own transaction, and sends nothing.
  const auto again = command("fulfil_sale", by_hand);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *sent);
  EXPECT_EQ(delivered(), 1);
}

TEST_F(AutoFulfilIntegration, each_payment_that_needs_a_person_is_skipped_with_its_reason) {
  const std::string token = paid_claim_address();
  const std::string large = paid_claim_address();
  const std::string waiting = paid_claim_address(10, 0);
  const std::string nobody = paid_claim_address();
  const std::string short_paid = paid_claim_address(9.998);
  const std::string nearly = paid_claim_address(9.9995);
  const std::string capped1 = paid_claim_address();
  const std::string capped2 = paid_claim_address();
  // Neither an asset receipt nor an address without a claim is a payment.
  const std::string asset_in = new_address();
  pay(asset_in, 5, 1, "CAKE");
  paid_claim_address();

  const Json offers = Json::array({
      claim(token, {{"asset", "BREAD!"}}),
      claim(large, {{"krw", 1000000.01}}),
      claim(waiting),
      claim(nobody, {{"deliver_to", "  \t"}}),
      claim(short_paid),
      claim(nearly),
      claim(capped1, {{"asset", "CAKE"}, {"daily_cap", 1}}),
      claim(capped2, {{"asset", "CAKE"}, {"daily_cap", 1}}),
      claim(asset_in, {{"asset", "CAKE"}}),
  });
  const auto r = cycle(offers);
  ASSERT_TRUE(r) << r.error();
  // Payments are met newest first in the listing, whatever the offers' order.
  std::map<std::string, std::string> why;
  for (const auto& s : (*r)["skipped"])
    why[s["address"]] = s.dump();
  const std::string addr = R"({"address":")";
  EXPECT_EQ(why[token], addr + token + R"(","asset":"BREAD!","why":"소유권 토큰은 자동으로 보내지 않습니다"})");
  EXPECT_EQ(why[large], addr + large +
                            R"(","asset":"BREAD","paid":10.0,"why":"금액이 커서 사람이 보내야 합니다",)"
                            R"("confirmations":1,"need":12})");
  EXPECT_EQ(why[waiting],
            addr + waiting + R"(","asset":"BREAD","why":"확인 대기","confirmations":0,"need":1})");
  EXPECT_EQ(why[nobody], addr + nobody + R"(","asset":"BREAD","why":"받을 주소를 모름","paid":10.0})");
  EXPECT_EQ(why[short_paid],
            addr + short_paid + R"(","asset":"BREAD","why":"금액이 모자람","paid":9.998,"want":10.0})");
  EXPECT_EQ(why.size(), 6u) << r->dump();
  // One of the two capped claims went; the other waits for tomorrow.
  const std::string capped = why.contains(capped1) ? capped1 : capped2;
  ASSERT_TRUE(why.contains(capped)) << r->dump();
  EXPECT_EQ(why[capped], addr + capped +
                             R"(","asset":"CAKE","why":"오늘 자동 발송 한도 도달","paid":10.0,)"
                             R"("sent_today":1.0,"cap":1.0})");
  ASSERT_EQ((*r)["sent"].size(), 2u) << r->dump();
  EXPECT_EQ(delivered(), 2);
}

TEST_F(AutoFulfilIntegration, confirmations_needed_follow_the_value_and_the_minimum_asked) {
  const struct {
    Json krw;
    int confirmations;
    std::uint32_t min_conf;
    std::optional<int> need;  // nothing: delivered
  } cases[] = {
      {10000, 1, 1, std::nullopt}, {10000.01, 2, 1, 3},  {100000, 3, 1, std::nullopt},
      {1000000, 11, 1, 12},        {1000000, 12, 1, std::nullopt}, {500, 4, 5, 5},
      {nullptr, 1, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.krw.dump() + " with " + std::to_string(c.confirmations));
    const std::string a = paid_claim_address(10, c.confirmations);
    Json offer = claim(a, {{"krw", c.krw}});
    if (c.krw.is_null()) offer.erase("krw");  // valued by the won rate, which is not to be had
    const auto r = cycle(Json::array({offer}), c.min_conf);
    ASSERT_TRUE(r) << r.error();
    if (c.krw.is_null()) {
      ASSERT_EQ((*r)["skipped"].size(), 1u) << r->dump();
      EXPECT_EQ((*r)["skipped"][0]["why"], autodeliver::kNoRate);
      continue;
    }
    if (!c.need) {
      EXPECT_EQ((*r)["sent"].size(), 1u) << r->dump();
      continue;
    }
    ASSERT_EQ((*r)["skipped"].size(), 1u) << r->dump();
    EXPECT_EQ((*r)["skipped"][0]["why"], "확인 대기");
    EXPECT_EQ((*r)["skipped"][0]["need"], *c.need);
  }
}

TEST_F(AutoFulfilIntegration, a_claim_without_a_value_in_won_is_valued_from_its_price_at_the_won_rate) {
  // 1 RVN = 200 won: 600 RVN is 120 000 won, which needs 12 confirmations.
  doubles::MarketDouble market;
  using doubles::HttpReply;
  using doubles::MarketDouble;
  market.upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", 200, 5e9)));
  market.bithumb(HttpReply::json(MarketDouble::bithumb_ticker("200", "5000000000")));
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market.ca_file().string()};
  EnvGuard upbit{"SABLEWICK_UPBIT_URL", market.base_url()};
  EnvGuard bithumb{"SABLEWICK_BITHUMB_URL", market.base_url()};
  fund(1200);

  const std::string dear = paid_claim_address(600, 3);
  const std::string cheap = paid_claim_address(40, 1);  // 8 000 won
  Json offers = Json::array({claim(dear, {{"rvn", 600}}), claim(cheap, {{"rvn", 40}})});
  for (auto& o : offers)
    o.erase("krw");
  const auto r = cycle(offers);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["skipped"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["skipped"][0]["address"], dear);
  EXPECT_EQ((*r)["skipped"][0]["why"], "확인 대기");
  EXPECT_EQ((*r)["skipped"][0]["need"], 12);
  ASSERT_EQ((*r)["sent"].size(), 1u) << r->dump();
  EXPECT_EQ((*r)["sent"][0]["address"], cheap);
}

// ---------------------------------------------------------------------------
// The wallet's lock.

TEST_F(AutoFulfilIntegration, a_locked_wallet_sends_only_with_a_pass_phrase_and_is_locked_again) {
  const std::string a = paid_claim_address();
  encrypt();
  clear_requests();
  const auto none = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"sent":[],"skipped":[],"error":"지갑이 잠겨 있어 자동 발송을 하지 못했습니다."})");
  EXPECT_FALSE(autodeliver::already_filled(a));
  EXPECT_EQ(count("walletpassphrase") + count("transfer"), 0u);

  const auto wrong = cycle(Json::array({claim(a)}), 1, std::string("wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("incorrect"), std::string::npos) << wrong.error();
  EXPECT_FALSE(autodeliver::already_filled(a));

  // Armed: the cycle opens the wallet for 60 s with the kept pass phrase.
  const auto armed = command("auto_enable", {{"passphrase", kPass}});
  ASSERT_TRUE(armed) << armed.error();
  EXPECT_EQ(armed->dump(), R"({"on":true,"encrypted":true})");
  EXPECT_TRUE(locked());
  clear_requests();
  const auto sent = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["sent"].size(), 1u) << sent->dump();
  for (const auto& [m, p] : calls())
    if (m == "walletpassphrase") {
      EXPECT_EQ(p[1], 60);
    }
  EXPECT_TRUE(locked());
  EXPECT_EQ(delivered(), 1);
}

TEST_F(AutoFulfilIntegration, arming_checks_the_pass_phrase_and_refuses_while_ownership_tokens_are_here) {
  // Unencrypted: on, nothing kept.
  const auto plain = command("auto_enable", {{"passphrase", ""}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->dump(), R"({"on":true,"encrypted":false})");
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);

  encrypt();
  EXPECT_EQ(error_of(command("auto_enable", {{"passphrase", "wrong"}})), "암호가 맞지 않습니다.");
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
  // An open wallet does not let an unchecked pass phrase through.
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  EXPECT_EQ(error_of(command("auto_enable", {{"passphrase", "wrong"}})), "암호가 맞지 않습니다.");
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);

  fund(1010);
  node_.rpc("issue", Json::array({"BREADCO", 1000}));
  node_.rpc("issue", Json::array({"CAKECO", 1000}));
  const auto tokens = command("owner_tokens");
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(*tokens, Json::array({"BREADCO!", "CAKECO!"}));
  EXPECT_EQ(error_of(command("auto_enable", {{"passphrase", kPass}})),
            "소유권 토큰이 이 컴퓨터에 있습니다 (BREADCO!, CAKECO!). 다른 지갑으로 옮긴 뒤에 켜 주세요 — 이 "
            "컴퓨터가 털리면 재고뿐 아니라 그 자산을 무한히 찍을 권리까지 넘어갑니다.");
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
}

TEST_F(AutoFulfilIntegration, arming_again_never_locks_the_wallet_under_a_delivery_in_flight) {
  const std::string a = paid_claim_address();
  encrypt();
  // The node's clock stands still: no unlock runs out by itself during the test.
  node_.rpc("standin_clock", Json::array({{{"unix", 1'767'225'600}}}));
  ASSERT_TRUE(command("auto_enable", {{"passphrase", kPass}}));
  hold("transfer");
  auto run = std::async(std::launch::async, [&] { return cycle(Json::array({claim(a)})); });
  ASSERT_EQ(held(1), 1);
  const auto again = command("auto_enable", {{"passphrase", kPass}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(locked());
  release("transfer");
  const auto r = run.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sent"].size(), 1u) << r->dump();
  EXPECT_EQ(delivered(), 1);
  // The last one out locks.
  EXPECT_TRUE(locked());
}

TEST_F(AutoFulfilIntegration, exposure_tells_the_balance_and_whether_a_pass_phrase_is_kept) {
  const auto r = command("exposure");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["rvn"], node_.rpc("getbalance"));
  EXPECT_EQ((*r)["krw"], nullptr);  // no rate to be had
  EXPECT_EQ((*r)["armed"], false);
}

// ---------------------------------------------------------------------------
// Sends cut short.

TEST_F(AutoFulfilIntegration, a_refused_transfer_gives_the_mark_and_the_days_share_back_for_a_later_cycle) {
  const std::string a = paid_claim_address();
  fault({{"method", "transfer"}, {"mode", "error"}, {"code", -4}, {"message", "Insufficient funds"}});
  const auto refused = cycle(Json::array({claim(a, {{"daily_cap", 1}})}));
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["skipped"][0]["why"], "transfer: Insufficient funds") << refused->dump();
  EXPECT_FALSE(autodeliver::already_filled(a));
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 0);

  const auto later = cycle(Json::array({claim(a, {{"daily_cap", 1}})}));
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ((*later)["sent"].size(), 1u) << later->dump();
  EXPECT_EQ(delivered(), 1);
}

TEST_F(AutoFulfilIntegration, a_transfer_whose_answer_is_lost_is_never_sent_again_after_a_restart) {
  const std::string a = paid_claim_address();
  fault({{"method", "transfer"}, {"mode", "commit_then_drop"}});
  const auto lost = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(lost) << lost.error();
  ASSERT_EQ((*lost)["skipped"].size(), 1u) << lost->dump();
  EXPECT_TRUE((*lost)["skipped"][0]["why"].get<std::string>().starts_with("SENT_UNKNOWN: ")) << lost->dump();
  EXPECT_EQ(delivered(), 1);

  autodeliver::forget_loaded();
  const auto again = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"sent":[],"skipped":[]})");
  EXPECT_EQ(delivered(), 1);
  EXPECT_TRUE(fills_on_disk().contains(a));
  // The share of the cap stays taken as well: the asset may have left.
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 1);
}

TEST_F(AutoFulfilIntegration, the_mark_is_on_disk_while_the_transfer_is_in_flight) {
  const std::string a = paid_claim_address();
  hold("transfer");
  auto first = std::async(std::launch::async, [&] { return cycle(Json::array({claim(a)})); });
  ASSERT_EQ(held(1), 1);
  // Killed here, a restarted program finds the mark and sends nothing.
  EXPECT_TRUE(fills_on_disk().contains(a));
  autodeliver::forget_loaded();
  const auto restarted = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->dump(), R"({"sent":[],"skipped":[]})");
  release("transfer");
  const auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["sent"].size(), 1u);
  EXPECT_EQ(delivered(), 1);
}

// Stops the cycle at one file call (the call is not made), as a killed
// process would stop there.
class KillAt : public journal_test::Tap {
 public:
  explicit KillAt(long number) : number_(number) {}
  bool hit() const { return hit_; }

 protected:
  std::optional<long> before(const journal_test::Call&, long number) override {
    if (number != number_) return std::nullopt;
    hit_ = true;
    throw std::runtime_error("killed");
  }

 private:
  long number_;
  bool hit_ = false;
};

TEST_F(AutoFulfilIntegration, a_cycle_killed_at_any_file_step_delivers_at_most_once_and_leaves_whole_files) {
  for (long step = 1;; ++step) {
    SCOPED_TRACE("killed at file call " + std::to_string(step));
    const std::string a = paid_claim_address();
    const int before = delivered();
    KillAt kill(step);
    autodeliver::use_file_ops(&kill);
    try {
      (void)rt::block(autodeliver::auto_fulfil({Json(claim(a)).get<autodeliver::AutoOffer>()}, 1, std::nullopt));
    } catch (const std::runtime_error&) {
    }
    autodeliver::use_file_ops(nullptr);
    // The restart: both stores are read from disk again.
    autodeliver::forget_loaded();
    const auto r = cycle(Json::array({claim(a)}));
    ASSERT_TRUE(r) << r.error();
    // Sent once, or (killed between the mark and the transfer) held for a
    // person by the mark; never twice.
    EXPECT_LE(delivered(), before + 1) << r->dump();
    EXPECT_TRUE(fills_on_disk().contains(a));  // whole, and the mark is there
    if (!kill.hit()) {
      // Every read and save of both stores was a place to stop.
      EXPECT_GT(step, 10);
      break;
    }
  }
}

TEST_F(AutoFulfilIntegration, a_power_cut_at_any_point_leaves_a_whole_set_that_holds_the_mark_before_the_send) {
  const std::string a = paid_claim_address();
  autodeliver::mark_filled("Rearlier");
  journal_test::PowerModel power(app_);
  autodeliver::use_file_ops(&power);
  hold("transfer");
  auto run = std::async(std::launch::async, [&] { return cycle(Json::array({claim(a)})); });
  ASSERT_EQ(held(1), 1);
  const long at_transfer = power.calls();
  release("transfer");
  ASSERT_TRUE(run.get());
  autodeliver::use_file_ops(nullptr);
  ASSERT_GT(at_transfer, 0);

  for (long cut = 0; cut <= power.calls(); ++cut) {
    for (const auto& image : power.after_calls(cut)) {
      SCOPED_TRACE("power cut after call " + std::to_string(cut));
      auto it = image.find("fills.json");
      ASSERT_NE(it, image.end());
      ASSERT_TRUE(it->second);
      const Json set = Json::parse(*it->second);  // whole, never torn
      EXPECT_TRUE(set.contains("Rearlier"));
      // Once the transfer may have been asked for, every image holds the mark.
      if (cut >= at_transfer) {
        EXPECT_TRUE(set.contains(a));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Overlapping cycles.

TEST_F(AutoFulfilIntegration, overlapping_cycles_never_send_one_claim_twice_nor_pass_the_cap) {
  // Three paid claims of one asset, a cap of two; both cycles plan from the same listing.
  std::vector<std::string> paid;
  Json offers = Json::array();
  for (int i = 0; i < 3; ++i) {
    paid.push_back(paid_claim_address());
    offers.push_back(claim(paid.back(), {{"daily_cap", 2}}));
  }
  hold("listtransactions");
  auto one = std::async(std::launch::async, [&] { return cycle(offers); });
  auto two = std::async(std::launch::async, [&] { return cycle(offers); });
  ASSERT_EQ(held(2), 2);
  release("listtransactions");
  const auto r1 = one.get();
  const auto r2 = two.get();
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ((*r1)["sent"].size() + (*r2)["sent"].size(), 2u) << r1->dump() << r2->dump();
  EXPECT_EQ(delivered(), 2);
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 2);
  // The claim left over is the cap's, in one of the answers.
  std::size_t capped = 0;
  for (const auto* r : {&r1, &r2})
    for (const auto& s : (**r)["skipped"])
      capped += s["why"] == "오늘 자동 발송 한도 도달";
  EXPECT_GE(capped, 1u);
  int marked = 0;
  for (const auto& a : paid)
    marked += autodeliver::already_filled(a);
  EXPECT_EQ(marked, 2);
}

// ---------------------------------------------------------------------------
// The rebuild from the wallet's history.

TEST_F(AutoFulfilIntegration, the_rebuild_finds_the_wallets_sends_and_fails_whole_when_the_history_is_unreadable) {
  const std::string a = paid_claim_address();
  ASSERT_TRUE(cycle(Json::array({claim(a)})));
  fs::remove(app_ / "fills.json");
  autodeliver::forget_loaded();
  const Json orders = Json::array({{{"address", a}, {"deliver_to", buyer()}, {"asset", "BREAD"}},
                                   {{"address", "Rnot"}, {"deliver_to", buyer()}, {"asset", "CAKE"}}});
  fault({{"method", "listsinceblock"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(error_of(command("rebuild_delivered", {{"orders", orders}})), "listsinceblock: busy");
  EXPECT_FALSE(fs::exists(app_ / "fills.json"));

  const auto r = command("rebuild_delivered", {{"orders", orders}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"delivered":[{"address":")" + a + R"(","asset":"BREAD"}],"count":1})");
  const auto again = cycle(Json::array({claim(a)}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"sent":[],"skipped":[]})");
  EXPECT_EQ(delivered(), 1);
}

}  // namespace
