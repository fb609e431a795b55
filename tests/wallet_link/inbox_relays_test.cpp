// The inbox against relay doubles on loopback: the program's own relay and
// three public ones, the first over TLS. Wraps are read from the public
// relays only, and the read mark moves only when all of them finished.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doubles/electrum_double.h"
#include "doubles/relay_double.h"
#include "inbound_fixture.h"
#include "shell/rt.h"
#include "support/four_relays.h"
#include "wallet_link/inbox.h"

namespace {

using inbound_testing::Inbound;
using inbound_testing::kNow;
using inbound_testing::request_id;

struct WalletLinkInboxIntegration : Inbound, community_testing::FourRelays {
  wallet_link::Relays net;
  wallet_link::PublicRelays mailbox;

  Result<Json> call(std::int64_t now) { return rt::block(wallet_link::inbox_with(net, mailbox, folder, desk, now)); }

  static bool asked_for_wraps(const doubles::RelayDouble& relay) {
    for (const auto& frame : relay.received())
      if (frame.rfind("[\"REQ\"", 0) == 0) return true;
    return false;
  }
};

// The wraps' own times lie up to two days back; the relays' clocks are not
// ours. The request's times are the desk clock's, so the test runs at the
// real time.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(WalletLinkInboxIntegration, wraps_on_the_public_relays_are_read_and_the_own_relay_is_not_asked) {
  const std::int64_t now = wall_ms();
  store_linked();
  const Json on_tls = from_phone("request", request_body(request_id(1), now - 1000, now + 300'000));
  const Json on_plain = from_phone("request", request_body(request_id(2), now - 1000, now + 300'000));
  const Json on_own = from_phone("request", request_body(request_id(3), now - 1000, now + 300'000));
  tls_.store(on_tls);
  b_.store(on_plain);
  c_.store(on_plain);
  own_.store(on_own);

  const auto answer = call(now);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], true);
  EXPECT_EQ((*answer)["complete"], true);
  std::vector<std::string> ids;
  for (const auto& p : (*answer)["pending"])
    ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{request_id(1), request_id(2)}));
  EXPECT_FALSE(asked_for_wraps(own_));
  EXPECT_EQ(state().last_fetch, now / 1000);

  // The receipts went out through every target, and the phone finds them on a public relay.
  std::size_t receipts = 0;
  for (const auto& stored : b_.stored()) {
    auto opened = phone_opens(stored);
    if (opened && opened->kind == "seen") ++receipts;
  }
  EXPECT_EQ(receipts, 2u);
  EXPECT_FALSE(state().requests.at(request_id(1)).seen_out.has_value());
}

TEST_F(WalletLinkInboxIntegration, a_public_relay_that_does_not_finish_keeps_the_read_mark) {
  const std::int64_t now = wall_ms();
  wallet_link::State s;
  s.links.push_back(linked());
  s.last_fetch = now / 1000 - 600;
  store(s);
  // The TLS relay ends its answer without saying it handed over everything.
  doubles::RelayScript closes;
  closes.on_req = doubles::OnReq::Closed;
  tls_.script(closes);
  tls_.store(from_phone("request", request_body(request_id(1), now - 1000, now + 300'000)));
  b_.store(from_phone("request", request_body(request_id(2), now - 1000, now + 300'000)));

  const auto answer = call(now);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], true);
  EXPECT_EQ((*answer)["complete"], false);
  EXPECT_EQ((*answer)["pending"].size(), 2u);
  EXPECT_EQ(state().last_fetch, now / 1000 - 600);
}

TEST_F(WalletLinkInboxIntegration, with_no_public_relay_reachable_the_inbox_is_offline) {
  const std::int64_t now = wall_ms();
  store_linked();
  testing_support::EnvGuard relays("SABLEWICK_NOSTR_RELAYS",
                                   "ws://127.0.0.1:" + std::to_string(doubles::unused_port()) + "/");
  own_.store(from_phone("request", request_body(request_id(1), now - 1000, now + 300'000)));
  const auto answer = call(now);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], false);
  EXPECT_EQ((*answer)["complete"], false);
  EXPECT_EQ(state().last_fetch, 0);
  EXPECT_FALSE(asked_for_wraps(own_));
}

}  // namespace
