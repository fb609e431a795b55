// A stand-in node with an encrypted, funded 12-word wallet, a state file with
// one live link and its waiting requests, and relays that only count, for the
// review and approval tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet_link/approve.h"
#include "wallet_link/inbox.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/review.h"
#include "wallet_link/state.h"

namespace pay_test {

using namespace std::chrono_literals;

inline constexpr const char* kPass = "pay pass phrase";
inline constexpr const char* kPayee = "RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa";
// Milliseconds, as the sums below show: 86'400'000 less is one day earlier. The time is passed in
// by argument, so a test can step past an expiry without waiting.
inline constexpr std::int64_t kNow = 1'800'000'000'000;
// One coin in its smallest unit, so 150'000'000 is 1.5 RVN.
inline constexpr std::uint64_t kRvn = 100'000'000;

// Repeating one byte makes the key the same in each run; different fills give the desk and the
// phone different keys.
inline wallet_link::Secret secret_of(std::uint8_t fill) {
  wallet_link::Secret s;
  s.bytes.fill(fill);
  return s;
}

// Relays that take every event (or none) and keep what they were given.
class CountingNet final : public wallet_link::Net {
 public:
  rt::Task<Result<Json>> publish(Json event) override {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal is looked at, so events() also holds what the relays turned
    // down.
    events_.push_back(event);
    if (refuse_) co_return fail(std::string("relays refused"));
    co_return Json::object();
  }
  // Returns a copy made under the lock, so a test can walk it while another publish adds to the
  // list.
  std::vector<Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void refuse(bool on) { refuse_ = on; }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> events_;
  bool refuse_ = false;
};

class PayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = 60s, .other = 60s});
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    node_.rpc("standin_wallet",
              Json::array({Json{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
    // Needs the wallet made just above; both the payment and the link below use this address.
    own_ = node_.rpc("getnewaddress").get<std::string>();
    pay_wallet(10.0);
    node_.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", kPass}}}));
    phone_key_ = *wallet_link::pubkey_of(phone_secret_);
    wallet_link::State state;
    wallet_link::Link link;
    link.link_id = std::string(64, 'a');
    link.phone_key = phone_key_;
    // The wallet's own address doubles as the phone's, so a request to own_ pays one of the
    // phone's own addresses.
    link.phone_addresses = {own_};
    link.name = "내 폰";
    // 1000 RVN against the 10 RVN in the wallet: the daily limit stays out of the way until a test
    // calls set_limit.
    link.daily_sats = 1000 * kRvn;
    link.created = kNow - 86'400'000;
    state.links.push_back(link);
    state_ = state;
    add_request("r1", kPayee, 150'000'000);
    // Comes last so that count, methods and calls_of see only the calls of the test itself, not
    // the getnewaddress made here.
    node_.rpc("standin_requests_clear");
  }
  // Both settings are made through free functions and would otherwise outlive this fixture and
  // reach the next test.
  void TearDown() override {
    vezav::set_limits_for_tests({});
    payout_guard::use_file_ops(nullptr);
  }

  void pay_wallet(double rvn) {
    node_.rpc("standin_pay", Json::array({Json{{"address", own_}, {"amount", rvn}, {"confirmations", 1}}}));
  }

  // A waiting request of the one link, saved at once.
  void add_request(const std::string& id, const std::string& to, std::uint64_t sats,
                   std::string kind = "send") {
    wallet_link::Req r;
    r.link_id = std::string(64, 'a');
    r.kind = std::move(kind);
    r.to = to;
    r.sats = sats;
    r.created = kNow - 1000;
    // With created one second back, the request is open for 1'000 + 599'000 = 600'000 ms, exactly
    // ten minutes.
    r.expires = kNow + 599'000;
    r.received = kNow - 900;
    r.status = "pending";
    // Writes the fixture's copy, not a fresh read: an id used before is replaced, and the save
    // puts state_ over whatever the file held.
    state_.requests[id] = r;
    save_state();
  }
  void save_state() { ASSERT_TRUE(wallet_link::save(folder_, state_)); }
  // An unreadable file marks the test as failed but still returns an empty State, so the caller
  // can go on.
  wallet_link::State state() {
    auto s = wallet_link::load(folder_);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : wallet_link::State{};
  }
  void set_limit(std::uint64_t sats) {
    // Rereads the file first, so the save keeps what a review or approval has written since.
    state_ = state();
    state_.links[0].daily_sats = sats;
    save_state();
  }

  Result<Json> review(const std::string& id, std::int64_t now = kNow) {
    return rt::block(wallet_link::review_with(folder_, id, now, rpc_));
  }
  Result<Json> approve(const std::string& id, const std::string& fingerprint, std::string passphrase = kPass,
                       std::int64_t now = kNow) {
    return rt::block(wallet_link::approve_with(
        folder_, id, fingerprint, sales_account::Text(std::move(passphrase)), now, desk_secret_, rpc_, net_));
  }
  // Reviews and approves in one go; the approval's answer.
  Result<Json> review_and_approve(const std::string& id, std::string passphrase = kPass) {
    // The fingerprint must come from this very review, as approval is given for what was reviewed.
    // A failed review is returned as it is and approve is not called.
    auto r = review(id);
    if (!r) return r;
    return approve(id, (*r)["fingerprint"].get<std::string>(), std::move(passphrase));
  }
  Result<Json> refuse(const std::string& id) {
    return rt::block(wallet_link::refuse_with(folder_, desk_secret_, id, net_));
  }

  // Arms the stand-in to answer `method` once with `result` instead of its own.
  void doctor(const std::string& method, Json result) {
    node_.rpc("standin_fault",
              Json::array({Json{{"method", method}, {"mode", "result"}, {"result", std::move(result)}}}));
  }
  void fault(Json args) { node_.rpc("standin_fault", Json::array({std::move(args)})); }

  // The funded draft the review would get for the request (the same change address).
  Json funded(const std::string& to, std::uint64_t sats) {
    // Zero confirmations and empty addresses are included, so the list has an entry even for an
    // unpaid address; its first one becomes the change address.
    const Json received = node_.rpc("listreceivedbyaddress", Json::array({0, true}));
    Json outputs = Json::object();
    outputs[to] = wallet_link::rvn_text(sats);
    const Json draft = node_.rpc("createrawtransaction", Json::array({Json::array(), outputs}));
    // Leaves the chosen coins unlocked, so that drafting here does not keep them from the draft
    // the code under test makes.
    Json options = Json{{"lockUnspents", false}, {"changeAddress", received[0]["address"]}};
    return node_.rpc("fundrawtransaction", Json::array({draft, options}));
  }
  Json decode(const std::string& hex) { return node_.rpc("decoderawtransaction", Json::array({hex})); }

  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const auto m = r["method"].get<std::string>();
      // Drops the fixture's own control calls, which share the log with the wallet calls.
      if (m.rfind("standin_", 0) != 0) out.push_back(m);
    }
    return out;
  }
  int count(const std::string& method) {
    int n = 0;
    for (const auto& m : methods())
      n += m == method;
    return n;
  }
  Json calls_of(const std::string& method) {
    Json out = Json::array();
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == method) out.push_back(r["params"]);
    return out;
  }
  // Zero means encrypted and locked. A wallet without encryption lacks the field, reads as -1 and
  // so does not count as locked.
  bool wallet_locked() { return node_.rpc("getwalletinfo").value("unlocked_until", -1) == 0; }
  bool journal_open() {
    auto open = payout_guard::open_payout(journal_, wallet_link::kJournalKind);
    // A journal that cannot be read counts as open, so a test that expects it closed fails rather
    // than passes.
    return !open || open->has_value();
  }
  // Waits until the stand-in holds `n` requests.
  void wait_held(int n = 1) {
    // Sleeps at most 2000 times 5 ms, about ten seconds; the check after the loop fails the test
    // if the number is not exactly n.
    for (int i = 0; i < 2000 && node_.rpc("standin_held").get<int>() < n; ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(node_.rpc("standin_held").get<int>(), n);
  }

  // Members are built in this order and destroyed in reverse: the paths need tmp_, the environment
  // is set before the node starts, and the folder is removed last.
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  std::filesystem::path folder_ = app_ / "wallet-link";
  std::filesystem::path journal_ = app_ / "payouts";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  std::string own_;
  wallet_link::Secret desk_secret_ = secret_of(0x11);
  wallet_link::Secret phone_secret_ = secret_of(0x22);
  std::string phone_key_;
  wallet_link::State state_;
  wallet_link::NativePayNode rpc_;
  CountingNet net_;
};

}  // namespace pay_test
