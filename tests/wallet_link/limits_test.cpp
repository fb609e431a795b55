// A link's daily limit and its revocation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "offer_fixture.h"
#include "shell/rt.h"
#include "support/testing.h"
#include "wallet/nostr_query.h"
#include "wallet_link/amounts.h"
#include "wallet_link/giftwrap.h"
#include "wallet_link/inbox.h"
#include "wallet_link/limits.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/state.h"

namespace wl_offer_test {
namespace {

// The same sentence answers every limit that can't be stored, whether it is blank, zero, too
// large, too fine or no number.
constexpr std::string_view kLimitText =
    "하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.";
constexpr std::string_view kGoneText = "이미 끊었거나 없는 연결이에요.";

// The phone's own key, so the test can open what the desk sends it.
wallet_link::Secret phone_secret() {
  // Byte i is 0x40 + i, so the key is the same in every run and the wraps made for it can be
  // opened again in opened().
  wallet_link::Secret key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i)
    key.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}
// The answer is dereferenced unchecked, which holds as long as phone_secret() stays a valid
// secret.
std::string phone_key() { return *wallet_link::pubkey_of(phone_secret()); }

// Relays that take every event while up and refuse all while down.
struct FakeRelays final : wallet_link::Net {
  // Tests flip this between calls to play an outage and its end.
  bool up = true;
  std::vector<Json> published;

  rt::Task<Result<Json>> publish(Json event) override {
    // A refused event returns before it is recorded, so published holds just the events a relay
    // took, and its size counts deliveries, not attempts.
    if (!up) co_return fail("릴레이에 닿지 못했습니다. 인터넷을 확인해 주세요.");
    published.push_back(event);
    co_return Json::object();
  }
};

// An inbox with nothing new in it.
struct EmptyMailbox final : wallet_link::Mailbox {
  // Lets a test run the inbox step for what it sends, with no incoming message to change the state
  // as well.
  rt::Task<Result<nostrpub::Inbox>> fetch(std::string, std::int64_t) override { co_return nostrpub::Inbox(); }
};

wallet_link::Link live_link(const std::string& id, const std::string& key) {
  wallet_link::Link l;
  l.link_id = id;
  l.phone_key = key;
  l.phone_addresses = {kPhoneAddresses[0]};
  l.name = "계산대 폰";
  // 100,000,000,000 satoshi are 1,000 RVN at 100,000,000 each.
  l.daily_sats = 100'000'000'000;
  l.created = 1'700'000'000'000;
  return l;
}

// Link and status are the parts the revocation tests vary. The rest is fixed: received 1,000 after
// it was created, expiring 510,000 after it was created.
wallet_link::Req request(const std::string& link_id, const std::string& status) {
  wallet_link::Req r;
  r.link_id = link_id;
  r.kind = "send";
  r.to = kPhoneAddresses[1];
  r.sats = 1000;
  r.created = 1'799'999'990'000;
  r.expires = 1'800'000'500'000;
  r.received = 1'799'999'991'000;
  r.status = status;
  return r;
}

const std::string kOtherLinkId(64, 'f');

class LinkLimits : public DeskTest {
 protected:
  // Leaves a live link at index 0 and a revoked one at index 1; the tests address them by these
  // positions. `before` is read after the state was written, so comparing file() with it shows
  // whether a later call changed a single byte.
  void SetUp() override {
    DeskTest::SetUp();
    wallet_link::State s;
    s.links.push_back(live_link(kLinkId, phone_key()));
    auto gone = live_link(kOtherLinkId, kOtherPhoneKey);
    gone.revoked = true;
    gone.revoked_at = 1;
    s.links.push_back(gone);
    put(s);
    before = testing_support::read_file(folder / "state.json");
  }

  // Takes the caller's rpc so that a test can script the wallet's answers and look afterwards at
  // which calls were made.
  Result<Json> set_limit(ScriptedRpc& rpc, std::string link_id, std::string daily, std::string passphrase = kPass) {
    return rt::block(wallet_link::set_limit_body(rpc, std::move(link_id), std::move(daily),
                                                 sales_account::Text(std::move(passphrase)), desk()));
  }
  // For tests that care only about the outcome: a fresh wallet script for each call, with the
  // right pass phrase by default.
  Result<Json> set_limit(std::string link_id, std::string daily) {
    ScriptedRpc rpc;
    script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
    return set_limit(rpc, std::move(link_id), std::move(daily));
  }
  std::string file() { return testing_support::read_file(folder / "state.json"); }

  std::string before;
};

TEST_F(LinkLimits, stores_a_limit_of_one_satoshi_to_21_billion_rvn_and_answers_the_view) {
  struct Case {
    const char* text;
    std::uint64_t sats;
  };
  // One RVN is 100,000,000 satoshi, so 5.5 becomes 550,000,000 and 0.00000001 becomes 1. The upper
  // bound of 21,000,000,000 RVN is 2.1 * 10^18 satoshi, which still fits in 64 bits. Spaces around
  // the number and a comma between thousands are accepted.
  for (const Case c : {Case{"21000000000", 2'100'000'000'000'000'000ULL}, Case{" 1,000 ", 100'000'000'000ULL},
                       Case{"0.00000001", 1}, Case{"5.5", 550'000'000}}) {
    const auto r = set_limit(kLinkId, c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(state().links[0].daily_sats, c.sats) << c.text;
    // The limit leaves as decimal text. The largest one is far beyond 2^53, where a reader that
    // keeps numbers as doubles stops being exact.
    EXPECT_EQ((*r)["links"][0]["dailySats"], std::to_string(c.sats)) << c.text;
    // The answer must equal a view built afresh from the folder, so the new limit has to be on
    // disk by the time the call returns.
    EXPECT_EQ(*r, *wallet_link::view(folder, now)) << c.text;
  }
  // Setting a limit on one link must leave the other alone. The revoked link is built again from
  // the same values and compared as a whole.
  EXPECT_EQ(state().links[1], [] {
    auto gone = live_link(kOtherLinkId, kOtherPhoneKey);
    gone.revoked = true;
    gone.revoked_at = 1;
    return gone;
  }());
}

TEST_F(LinkLimits, a_limit_that_cannot_be_stored_is_refused_before_the_pass_phrase_is_used) {
  // Covers blank text, zero in two spellings, one satoshi above the maximum, one RVN above it, a
  // negative number, nine decimals where eight are the finest step, and a word.
  for (const char* text : {"", "  ", "0", "0.0", "21000000000.00000001", "21000000001", "-5", "1.123456789", "열"}) {
    ScriptedRpc rpc;
    script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
    const auto r = set_limit(rpc, kLinkId, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), kLimitText) << text;
    // The wallet is scripted to answer, so an empty call list shows that the text is judged first
    // and the pass phrase never leaves the desk for a limit that can't be stored.
    EXPECT_TRUE(rpc.calls.empty()) << text;
    EXPECT_EQ(file(), before) << text;
  }
}

TEST_F(LinkLimits, a_wrong_pass_phrase_changes_nothing_even_for_a_good_limit) {
  ScriptedRpc rpc;
  // An unlocked_until of 0 means the wallet is locked, so the pass phrase has to be tried, and the
  // next answer refuses it.
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 0}});
  rpc.answer("walletpassphrase", fail("암호가 틀렸어요."));
  const auto r = set_limit(rpc, kLinkId, "5", "not the pass phrase");
  ASSERT_FALSE(r);
  // The owner gets the desk's own sentence here, not the text the wallet answered with.
  EXPECT_EQ(r.error(), kOpenText);
  EXPECT_EQ(file(), before);
}

TEST_F(LinkLimits, a_revoked_or_unknown_link_is_refused_after_the_pass_phrase_was_checked) {
  // A link that exists but is revoked, a well-formed id that names no link, and an empty id must
  // all end in the same refusal.
  for (const std::string& id : {kOtherLinkId, std::string(64, '0'), std::string()}) {
    ScriptedRpc rpc;
    script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
    const auto r = set_limit(rpc, id, "5");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), kGoneText) << id;
    // validateaddress as the last call shows that the wallet check had run before the link was
    // refused. The order matters: without the pass phrase, the answer does not tell whether a link
    // exists.
    EXPECT_EQ(rpc.methods().back(), "validateaddress") << id;
    EXPECT_EQ(file(), before) << id;
  }
}

// ---------------------------------------------------------------------------
// Revocation.

class LinkRevoke : public LinkLimits {
 protected:
  // Revoking takes neither a wallet nor a pass phrase, only the relays and the desk.
  Result<Json> revoke(std::string link_id) {
    return rt::block(wallet_link::revoke_body(relays, std::move(link_id), desk()));
  }
  // What the phone reads from the one wrap published since `from`.
  wallet_link::Opened opened(std::size_t at) {
    auto o = wallet_link::open_wrap(phone_secret(), relays.published.at(at));
    // ASSERT macros work only in functions that return void, so this one throws, which GoogleTest
    // reports as a failure of the test.
    if (!o) throw std::runtime_error("the phone cannot open the desk's wrap");
    return *o;
  }

  FakeRelays relays;
};

TEST_F(LinkRevoke, revokes_refuses_the_waiting_requests_without_a_word_and_tells_the_phone) {
  auto s = state();
  // Four requests that differ in the two things that matter: 1 and 2 wait on the link to be
  // revoked, 3 waits no longer but is being sent, and 4 waits on another link. Only the first two
  // may change.
  s.requests[std::string(64, '1')] = request(kLinkId, "pending");
  s.requests[std::string(64, '2')] = request(kLinkId, "pending");
  s.requests[std::string(64, '3')] = request(kLinkId, "sending");
  s.requests[std::string(64, '4')] = request(kOtherLinkId, "pending");
  put(s);

  const auto r = revoke(kLinkId);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));

  const auto after = state();
  const auto& link = after.links[0];
  EXPECT_TRUE(link.revoked);
  EXPECT_EQ(link.revoked_at, now);
  EXPECT_FALSE(link.revoke_out) << "a relay took it: nothing is owed";
  // Both waiting requests end as refused with the reason "revoked". An empty result means there is
  // no answer stored for the phone either.
  for (const char d : {'1', '2'}) {
    const auto& q = after.requests.at(std::string(64, d));
    EXPECT_EQ(q.status, "refused") << d;
    EXPECT_EQ(q.refused, "revoked") << d;
    EXPECT_FALSE(q.result) << d;
  }
  // A request already being sent keeps its whole record: refusing it now could contradict a
  // payment that is under way.
  EXPECT_EQ(after.requests.at(std::string(64, '3')), s.requests.at(std::string(64, '3')));
  EXPECT_EQ(after.requests.at(std::string(64, '4')), s.requests.at(std::string(64, '4')));

  // One message, the revoke, and nothing for the refused requests.
  ASSERT_EQ(relays.published.size(), 1u);
  const auto o = opened(0);
  const std::string desk_key = *wallet_link::pubkey_of(fixed_key());
  EXPECT_EQ(o.sender, desk_key);
  EXPECT_EQ(o.kind, "revoke");
  // The text is compared as written, so it fixes the order of the members too: v, linkId, at. The
  // time in it is the same `now` as revoked_at above.
  EXPECT_EQ(o.signed_part["body"].dump(), R"({"v":1,"linkId":")" + kLinkId + R"(","at":)" + std::to_string(now) + "}");
  EXPECT_TRUE(wallet_link::verify_body("revoke", o.signed_part, desk_key));
}

TEST_F(LinkRevoke, with_the_relays_down_the_revoke_waits_in_the_state_and_goes_with_the_next_inbox) {
  relays.up = false;
  const auto r = revoke(kLinkId);
  // The revocation itself succeeds with every relay down. It takes effect in the state, and only
  // the message to the phone is left owing.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  // A copy of the signed part, kept to compare with what is still owed after the second call and
  // with what is sent in the end.
  const auto owed = state().links[0].revoke_out;
  ASSERT_TRUE(owed);
  EXPECT_TRUE(wallet_link::verify_body("revoke", *owed, *wallet_link::pubkey_of(fixed_key())));
  EXPECT_TRUE(state().links[0].revoked);

  // A second revoke finds no live link and keeps the first revoke owed.
  now += 5000;
  const auto twice = revoke(kLinkId);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), kGoneText);
  EXPECT_EQ(state().links[0].revoke_out, owed);
  // The clock moved on by 5,000, so a second revoke that wrote anything would show the later time
  // here.
  EXPECT_EQ(state().links[0].revoked_at, now - 5000);

  relays.up = true;
  EmptyMailbox mailbox;
  // The mailbox is empty, so whatever this call publishes comes from the state. It sends the owed
  // revoke and then clears it.
  const auto polled = rt::block(wallet_link::inbox_with(relays, mailbox, folder, fixed_key(), now));
  ASSERT_TRUE(polled) << polled.error();
  ASSERT_EQ(relays.published.size(), 1u);
  const auto o = opened(0);
  EXPECT_EQ(o.kind, "revoke");
  // The stored part goes out as it was signed, with the time of the first revoke, and is not
  // signed anew at the time of sending.
  EXPECT_TRUE(wallet_link::same_json(o.signed_part, *owed));
  EXPECT_FALSE(state().links[0].revoke_out);
}

TEST_F(LinkRevoke, nothing_changes_when_there_is_no_live_link_or_no_key) {
  for (const std::string& id : {kOtherLinkId, std::string(64, '0')}) {
    const auto r = revoke(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), kGoneText) << id;
  }
  // From here the desk can't get its link key. Its sentence must reach the owner word for word,
  // and since a revoke without a signature can't be sent later, the link must stay live in the
  // file.
  key_failure = "보안 저장소에서 연결 열쇠를 읽지 못했어요.";
  const auto keyless = revoke(kLinkId);
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), *key_failure);
  // Checked once at the end, for the two refused ids and the missing key together.
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(relays.published.empty());
}

TEST_F(LinkRevoke, a_broken_state_file_stops_the_revoke_untouched) {
  // Readable JSON with the wrong shape: links is a number where a list belongs. Taking it for an
  // empty state and saving would wipe the owner's links, so the bytes must survive.
  testing_support::write_file(folder / "state.json", "{\"links\": 5}");
  const auto r = revoke(kLinkId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
  EXPECT_EQ(file(), "{\"links\": 5}");
  EXPECT_TRUE(relays.published.empty());
}

}  // namespace
}  // namespace wl_offer_test
