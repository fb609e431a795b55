// The inbox against relay doubles on loopback: the program's own relay and
// three public ones, the first over TLS. Wraps are read from the public
// relays only, and the read mark moves only when all of them finished.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/relay_double.h"
#include "inbound_fixture.h"
#include "shell/rt.h"
#include "shop/shopkey.h"
#include "support/four_relays.h"
#include "wallet_link/giftwrap.h"
#include "wallet_link/inbox.h"

namespace {

using inbound_testing::Inbound;
using inbound_testing::key_of;
using inbound_testing::kNow;
using inbound_testing::request_id;
using wallet_link::Secret;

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

// `count` gift wraps to the desk that each open to the message `wrap` carries,
// created `step` seconds apart from `first` on. The message is sealed once and
// only the outer layer is made anew, so a flood costs one signature a wrap.
std::vector<Json> copies(const Json& wrap, const Secret& desk, const std::string& desk_key, std::int64_t first,
                         std::size_t count, std::int64_t step = 1) {
  std::vector<Json> out;
  const auto to_desk = wallet_link::conv_key(desk.span(), wrap["pubkey"].get<std::string>());
  if (!to_desk) {
    ADD_FAILURE() << "no conversation key";
    return out;
  }
  const auto seal = wallet_link::nip44_decrypt(wrap["content"].get<std::string>(), *to_desk);
  const Secret wrapper = key_of(200);
  const auto from_wrapper = wallet_link::conv_key(wrapper.span(), desk_key);
  if (!seal || !from_wrapper) {
    ADD_FAILURE() << "the seal could not be opened";
    return out;
  }
  for (std::size_t i = 0; i < count; ++i) {
    // Copies in one second differ by their nonce, or they would be one event.
    std::array<std::uint8_t, 32> nonce{};
    nonce.fill(7);
    nonce[0] = static_cast<std::uint8_t>(i);
    nonce[1] = static_cast<std::uint8_t>(i >> 8);
    const auto content = wallet_link::nip44_encrypt(*seal, *from_wrapper, nonce);
    if (!content) {
      ADD_FAILURE() << "the seal could not be wrapped again";
      return out;
    }
    Json tags = Json::array();
    tags.push_back(Json::array({"p", desk_key}));
    auto copy = shopkey::sign_with(wrapper.span(), 1059, std::move(tags), *content,
                                   first + static_cast<std::int64_t>(i) * step);
    if (!copy) {
      ADD_FAILURE() << copy.error();
      return out;
    }
    out.push_back(std::move(*copy));
  }
  return out;
}

// More wraps than one read's 50 pages of 200 hold, from strangers who signed
// them themselves and all newer than the phone's request: the reads go on
// where the last stopped, so the request is reached, taken and answered, and
// the strangers' wraps take only a small share of the state file.
TEST_F(WalletLinkInboxIntegration, a_flood_of_strangers_wraps_neither_hides_a_phones_request_nor_grows_the_file) {
  const std::int64_t now = wall_ms();
  store_linked();
  testing_support::EnvGuard one_public("SABLEWICK_NOSTR_RELAYS", b_.url());
  const Json request = from_phone("request", request_body(request_id(1), now - 1000, now + 300'000));
  b_.store(request);
  const std::int64_t request_at = request["created_at"].get<std::int64_t>();

  // Four strangers, each asking for a payment on a link of its own making
  // (the desk opens every wrap to find out who sent it).
  constexpr std::size_t kStrangers = 4;
  constexpr std::size_t kEach = 2'650;
  for (std::size_t n = 0; n < kStrangers; ++n) {
    const Secret stranger_n = key_of(static_cast<std::uint8_t>(100 + 20 * n));
    Json body = request_body(request_id(100 + static_cast<int>(n)), now - 1000, now + 300'000);
    body["linkId"] = std::string(64, static_cast<char>('a' + n));
    const Json sealed = wrap_from(stranger_n, desk_key, "request", body);
    for (Json& wrap : copies(sealed, desk, desk_key, request_at + 1 + static_cast<std::int64_t>(n * kEach), kEach))
      b_.store(std::move(wrap));
  }
  ASSERT_GT(b_.stored().size(), 10'000u);

  bool taken = false;
  for (int call_n = 0; call_n < 4 && !taken; ++call_n) {
    const auto answer = call(now);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["complete"], false);
    for (const auto& p : (*answer)["pending"])
      taken = taken || p["id"] == request_id(1);
  }
  // Were every wrap read kept, at some 90 bytes each, the file would pass 850 KB.
  EXPECT_LT(std::filesystem::file_size(folder / "state.json"), 256u * 1024u);
  ASSERT_TRUE(taken) << "the phone's request stayed behind the strangers' wraps";

  // What the desk published comes after the request and the flood.
  const auto published = b_.stored();
  bool receipt = false;
  for (std::size_t i = 1 + kStrangers * kEach; i < published.size(); ++i) {
    const auto opened = phone_opens(published[i]);
    receipt = receipt || (opened && opened->kind == "seen" && opened->signed_part["body"]["id"] == request_id(1));
  }
  EXPECT_TRUE(receipt);
  EXPECT_FALSE(state().requests.at(request_id(1)).seen_out.has_value());
}

// A wrap's time is public on the relay, so anyone can pile wraps onto it or
// just above it: 250 signed wraps in the request's own second that the relay
// shows before it, or a first page of 200 wraps whose signatures fail. The
// first read still reaches the request and reads the inbox to its end.
TEST_F(WalletLinkInboxIntegration, a_pile_on_the_requests_second_or_a_page_of_forgeries_does_not_hide_it) {
  enum class Pile { SameSecond, BadSignatures };
  const struct {
    const char* what;
    Pile pile;
  } cases[] = {
      {"250 signed wraps in the request's second, shown first", Pile::SameSecond},
      {"200 newer wraps with broken signatures", Pile::BadSignatures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    doubles::RelayDouble relay;
    doubles::RelayScript ties;
    ties.ties_newest_first = true;
    relay.script(ties);
    testing_support::EnvGuard one_public("SABLEWICK_NOSTR_RELAYS", relay.url());
    wallet_link::PublicRelays fresh_mailbox;

    const std::int64_t now = wall_ms();
    store_linked();
    const Json request = from_phone("request", request_body(request_id(1), now - 1000, now + 300'000));
    relay.store(request);
    const std::int64_t request_at = request["created_at"].get<std::int64_t>();
    Json body = request_body(request_id(100), now - 1000, now + 300'000);
    body["linkId"] = std::string(64, 'a');
    const Json sealed = wrap_from(stranger, desk_key, "request", body);
    if (c.pile == Pile::SameSecond) {
      for (Json& wrap : copies(sealed, desk, desk_key, request_at, 250, 0))
        relay.store(std::move(wrap));
    } else {
      for (Json& wrap : copies(sealed, desk, desk_key, request_at + 1, 200)) {
        std::string sig = wrap["sig"].get<std::string>();
        sig[0] = sig[0] == '0' ? '1' : '0';
        wrap["sig"] = sig;
        relay.store(std::move(wrap));
      }
    }

    int reads = 0;
    bool taken = false;
    Json answer;
    while (!taken && reads < 8) {
      auto got = rt::block(wallet_link::inbox_with(net, fresh_mailbox, folder, desk, now));
      ASSERT_TRUE(got.has_value()) << got.error();
      ++reads;
      answer = std::move(*got);
      for (const auto& p : answer["pending"])
        taken = taken || p["id"] == request_id(1);
    }
    EXPECT_TRUE(taken) << "hidden in " << reads << " of " << reads << " reads";
    if (!taken) continue;
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(answer["complete"], true);
    EXPECT_EQ(state().last_fetch, now / 1000);
  }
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
