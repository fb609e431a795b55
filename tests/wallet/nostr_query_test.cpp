// The merging queries of the Nostr client against four relay doubles on
// loopback (the own relay, one over TLS, two plain): the tag query, the paged
// gift-wrap inbox, forged copies that must never shadow signed events, and a
// relay that stops reading.
#include "wallet/nostr_query.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/relay_double.h"
#include "shop/shopkey.h"
#include "support/four_relays.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/nostrpub.h"

namespace {
namespace merged_queries {

using doubles::Forge;
using doubles::OnReq;
using doubles::RelayDouble;
using doubles::RelayScript;
using testing::Contains;
using testing::Not;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;
using testing_support::EnvGuard;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::uint8_t, 32> kAlice{7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr std::array<std::uint8_t, 32> kWrapper{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

Json signed_event(const std::array<std::uint8_t, 32>& key, std::int64_t kind, Json tags,
                  const std::string& content, std::int64_t created_at) {
  auto e = shopkey::sign_with(key, kind, std::move(tags), content, created_at);
  if (!e) ADD_FAILURE() << e.error();
  return e.value_or(Json::object());
}

const std::string& alice() {
  static const std::string key = signed_event(kAlice, 1, Json::array(), "", 0)["pubkey"].get<std::string>();
  return key;
}

// The recipient of the gift wraps: any x-only key in lower-case hex.
const std::string kRecipient = "4a3b9c1d2e5f60718293a4b5c6d7e8f90123456789abcdef0fedcba987654321";

Json wrap(std::int64_t created_at, const std::string& content, const std::string& to = kRecipient) {
  Json tags = Json::array();
  tags.push_back(Json::array({"p", to}));
  return signed_event(kWrapper, 1059, std::move(tags), content, created_at);
}

Json tagged(std::int64_t created_at, const std::string& content, const std::string& value = "room-1") {
  Json tags = Json::array();
  tags.push_back(Json::array({"e", value}));
  return signed_event(kAlice, 42, std::move(tags), content, created_at);
}

std::vector<std::string> contents(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.value("content", std::string("?")));
  return out;
}

std::string down() {
  return "ws://127.0.0.1:" + std::to_string(doubles::unused_port()) + "/";
}

class NostrQueriesIntegration : public ::testing::Test, protected community_testing::FourRelays {
 protected:
  static void script(std::initializer_list<RelayDouble*> relays, OnReq on_req) {
    RelayScript s;
    s.on_req = on_req;
    for (RelayDouble* r : relays)
      r->script(s);
  }

  static Result<std::vector<Json>> tag_query(std::vector<std::int64_t> kinds, std::string letter,
                                             std::vector<std::string> values, std::int64_t limit) {
    return rt::block(
        nostrpub::nostr_query_tag(std::move(kinds), std::move(letter), std::move(values), limit));
  }

  static Result<nostrpub::Inbox> inbox(std::int64_t since = 0,
                                       std::chrono::milliseconds grace = nostrpub::kInboxGrace) {
    return rt::block(nostrpub::nostr_query_inbox_within(kRecipient, since, grace));
  }
};

// ---------------------------------------------------------------------------
// The tag query.

TEST_F(NostrQueriesIntegration, the_tag_query_refuses_what_it_cannot_ask_without_contacting_a_relay) {
  const struct {
    std::vector<std::int64_t> kinds;
    std::string letter;
    std::vector<std::string> values;
    std::string why;
  } cases[] = {
      {{}, "ab", {"x"}, "무엇을 읽을지 알려 주세요."}, {{42}, "ab", {"x"}, "태그가 올바르지 않습니다."},
      {{42}, "1", {"x"}, "태그가 올바르지 않습니다."}, {{42}, "é", {"x"}, "태그가 올바르지 않습니다."},
      {{42}, "", {"x"}, "태그가 올바르지 않습니다."},  {{42}, "e", {"", ""}, "무엇으로 좁힐지 알려 주세요."},
      {{42}, "e", {}, "무엇으로 좁힐지 알려 주세요."},
  };
  for (const auto& c : cases) {
    const auto r = tag_query(c.kinds, c.letter, c.values, 10);
    ASSERT_FALSE(r.has_value()) << c.letter;
    EXPECT_EQ(r.error(), c.why) << c.letter;
  }
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->connections(), 0u);
}

TEST_F(NostrQueriesIntegration, the_tag_query_asks_for_the_first_eight_non_empty_values_within_the_limit) {
  const struct {
    std::vector<std::string> values;
    std::int64_t limit;
    std::string filter;  // as the request must carry it
  } cases[] = {
      {{"", "b", "", "d"}, 0, R"({"kinds":[42,1],"#e":["b","d"],"limit":1})"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       -5,
       R"({"kinds":[42,1],"#e":["1","2","3","4","5","6","7","8"],"limit":1})"},
      {{" Room ", "ROOM"}, 1000, R"({"kinds":[42,1],"#e":[" Room ","ROOM"],"limit":200})"},
      {{"x"}, 7, R"({"kinds":[42,1],"#e":["x"],"limit":7})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tag_query({42, 1}, "e", c.values, c.limit).has_value());
    const std::string want = R"(["REQ","t1",)" + c.filter + "]";
    for (RelayDouble* relay : all())
      EXPECT_EQ(relay->received().back(), want);
  }
}

TEST_F(NostrQueriesIntegration, the_tag_query_merges_newest_first_once_each_keeping_the_earlier_relays_copy) {
  Json first = tagged(300, "both");
  first["seen"] = "own";
  own_.store(first);
  Json copy = tagged(300, "both");
  copy["seen"] = "public";
  b_.store(copy);
  tls_.store(tagged(500, "newest"));
  c_.store(tagged(100, "oldest"));
  c_.store(tagged(400, "other room", "room-2"));
  b_.store(tagged(200, "on a second value", "room-3"));
  Json no_id = tagged(600, "no id");
  no_id.erase("id");
  c_.store(no_id);

  const auto r = tag_query({42}, "e", {"room-1", "room-3"}, 50);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(contents(*r), (std::vector<std::string>{"newest", "both", "on a second value", "oldest"}));
  EXPECT_EQ((*r)[1]["seen"], "own");

  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", down() + "," + down() + "," + down());
  const auto nobody = tag_query({42}, "e", {"room-1"}, 50);
  ASSERT_TRUE(nobody.has_value()) << nobody.error();
  EXPECT_TRUE(nobody->empty());
}

// ---------------------------------------------------------------------------
// The inbox.

std::string inbox_request(std::int64_t since, std::optional<std::int64_t> until = std::nullopt) {
  std::string text = R"(["REQ","wl1",{"kinds":[1059],"#p":[")" + kRecipient + R"("],"since":)" +
                     std::to_string(since) + R"(,"limit":200)";
  if (until) text += R"(,"until":)" + std::to_string(*until);
  return text + "}]";
}

TEST_F(NostrQueriesIntegration,
       the_inbox_reads_450_gift_wraps_in_pages_whose_cursor_is_each_full_pages_oldest) {
  constexpr std::int64_t kBase = 1'700'000'000;
  std::vector<std::string> want;
  for (int i = 0; i < 450; ++i) {
    tls_.store(wrap(kBase + i, "wrap " + std::to_string(i)));
    want.push_back("wrap " + std::to_string(i));
  }
  tls_.store(wrap(kBase + 5, "to someone else", std::string(64, 'b')));
  // The others end their only page with "CLOSED": answered, never complete.
  script({&own_, &b_, &c_}, OnReq::Closed);

  const auto r = inbox(-5);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray(want));
  // 200 from the newest, then 200 from the oldest of those again (it comes
  // twice and counts once), then the last 52.
  EXPECT_EQ(tls_.received(), (std::vector<std::string>{inbox_request(0), inbox_request(0, kBase + 250),
                                                       inbox_request(0, kBase + 51)}));
  for (RelayDouble* relay : {&own_, &b_, &c_})
    EXPECT_EQ(relay->received(), std::vector<std::string>{inbox_request(0)});
}

TEST_F(NostrQueriesIntegration,
       the_inbox_ends_a_relay_short_of_complete_when_a_full_page_brings_nothing_new) {
  for (int i = 0; i < 250; ++i)
    b_.store(wrap(1'700'000'000, "same second " + std::to_string(i)));
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", down() + "," + b_.url() + "," + down());
  const auto r = inbox(1'600'000'000);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->events.size(), 200u);
  EXPECT_EQ(b_.received(), (std::vector<std::string>{inbox_request(1'600'000'000),
                                                     inbox_request(1'600'000'000, 1'700'000'000)}));
}

TEST_F(NostrQueriesIntegration,
       the_inbox_without_a_complete_relay_waits_for_every_relay_and_keeps_what_each_sent) {
  script({&own_}, OnReq::Closed);
  script({&tls_}, OnReq::NoEose);
  script({&b_}, OnReq::Drop);
  RelayScript forging;
  forging.on_req = OnReq::Closed;
  forging.forge = Forge::BadSig;
  c_.script(forging);
  own_.store(wrap(10, "closed"));
  tls_.store(wrap(20, "no end"));
  b_.store(wrap(30, "dropped"));
  c_.store(wrap(40, "signed"));
  Json no_id = wrap(50, "no id");
  no_id.erase("id");
  c_.store(no_id);

  const auto started = Clock::now();
  const auto r = inbox();
  const auto took = Clock::now() - started;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray({"closed", "no end", "dropped", "signed"}));
  // The relay that never says "EOSE" holds its page for the full 10 s.
  EXPECT_GE(took, std::chrono::milliseconds(9900));
}

TEST_F(NostrQueriesIntegration,
       the_inbox_gives_the_others_the_grace_once_one_relay_is_complete_then_stops_them) {
  own_.store(wrap(10, "complete"));
  script({&tls_}, OnReq::NoEose);
  tls_.store(wrap(20, "never ends"));
  script({&b_, &c_}, OnReq::Closed);

  const auto started = Clock::now();
  const auto r = inbox();
  const auto took = Clock::now() - started;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(contents(r->events), std::vector<std::string>{"complete"});
  EXPECT_GE(took, nostrpub::kInboxGrace);
  // The relay without "EOSE" would hold its page 10 s; it was left well before.
  EXPECT_LT(took, std::chrono::seconds(8));
  // Its connection is dropped then, not at the end of its page.
  while (tls_.open_connections() > 0 && Clock::now() - started < std::chrono::seconds(8))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tls_.open_connections(), 0u);
  // Asked once at most: on a loaded machine its TLS handshake may still be
  // under way when the grace ends, and then it is stopped before it is asked.
  EXPECT_LE(tls_.received().size(), 1u);
}

TEST_F(NostrQueriesIntegration, the_inbox_merges_what_finishes_within_the_grace_and_answers_once_all_have) {
  own_.store(wrap(10, "complete"));
  RelayScript slow;
  slow.on_req = OnReq::Closed;
  slow.handshake_delay = std::chrono::seconds(1);
  tls_.script(slow);
  tls_.store(wrap(20, "later"));
  script({&b_, &c_}, OnReq::Closed);

  const auto started = Clock::now();
  const auto r = inbox(0, std::chrono::seconds(60));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray({"complete", "later"}));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30))
      << "waited out the grace though all had finished";
}

// Every page full and new: the relay's loop gives up after 50 pages (200, then
// 199 new a page) and says it is not complete.
TEST_F(NostrQueriesIntegration, the_inbox_reads_at_most_fifty_pages_of_a_relay) {
  for (int i = 0; i < 10'100; ++i)
    b_.store(wrap(1'000'000 + i, std::to_string(i)));
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", b_.url());
  const auto r = inbox();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->events.size(), 200u + 49u * 199u);
  EXPECT_EQ(b_.received().size(), 50u);
}

TEST_F(NostrQueriesIntegration, the_inbox_page_stops_after_800_events_without_its_end) {
  RelayScript flood;
  flood.flood = 900;  // made-up events no one signed: sent, not kept
  b_.script(flood);
  b_.store(wrap(10, "after the flood"));
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", b_.url());
  const auto r = inbox();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  EXPECT_TRUE(r->events.empty());
}

// Frames that are not events count too, so notices cannot hold a page open.
TEST_F(NostrQueriesIntegration, the_inbox_page_stops_after_1600_frames_of_any_kind) {
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  const struct {
    std::size_t notices;
    bool complete;
  } cases[] = {{1598, true}, {1600, false}};
  for (const auto& c : cases) {
    RelayDouble relay;
    RelayScript chatty;
    chatty.before_answer.assign(c.notices, R"(["NOTICE","busy"])");
    relay.script(chatty);
    relay.store(wrap(10, "after the notices"));
    EnvGuard relays("SABLEWICK_NOSTR_RELAYS", relay.url());
    const auto r = inbox();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->complete, c.complete) << c.notices << " notices";
    EXPECT_EQ(r->events.size(), c.complete ? 1u : 0u) << c.notices << " notices";
  }
}

// The public inbox: the own relay, which refuses gift wraps, is not asked;
// every public relay is read to its end, without a grace; and the inbox is
// complete only when every relay that answered handed over all it holds.
TEST_F(NostrQueriesIntegration, the_public_inbox_skips_the_own_relay_and_is_complete_only_when_all_finished) {
  own_.store(wrap(10, "own"));
  tls_.store(wrap(20, "tls"));
  b_.store(wrap(30, "b"));
  RelayScript slow;
  slow.handshake_delay = std::chrono::milliseconds(1500);
  c_.script(slow);
  c_.store(wrap(40, "slow but whole"));
  auto r = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray({"tls", "b", "slow but whole"}));
  EXPECT_EQ(own_.connections(), 0u);

  // One public relay ends its answer without saying it handed over all: not complete.
  RelayScript closes;
  closes.on_req = OnReq::Closed;
  b_.script(closes);
  r = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray({"tls", "b", "slow but whole"}));

  // A relay that cannot be reached did not answer, so it does not hold completeness back.
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", tls_.url() + "," + down());
  r = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(contents(r->events), std::vector<std::string>{"tls"});

  // Only the own relay answering is no answer at all.
  EnvGuard only_down("SABLEWICK_NOSTR_RELAYS", down());
  r = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "릴레이에 닿지 못했습니다. 인터넷을 확인해 주세요.");
  EXPECT_EQ(own_.connections(), 0u);
}

// A read that stops at its 50 pages leaves the walk where it stopped; the
// next read goes on from there, so together they hand over every wrap, and
// once a read reached the end the walk is back at the newest.
TEST_F(NostrQueriesIntegration, the_public_inbox_walk_goes_on_where_the_last_read_stopped) {
  constexpr std::int64_t kBase = 1'000'000;
  std::vector<std::string> want;
  for (int i = 0; i < 10'300; ++i) {
    b_.store(wrap(kBase + i, std::to_string(i)));
    want.push_back(std::to_string(i));
  }
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", b_.url());
  nostrpub::InboxWalk walk;
  const auto first = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0, walk));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->complete);
  EXPECT_EQ(first->events.size(), 200u + 49u * 199u);
  // The oldest of the 50th page: the newest 10 299, less 200 for the first
  // page and 199 for each further one, plus the second each page reads again.
  ASSERT_EQ(walk.until.size(), 1u);
  EXPECT_EQ(walk.until.at(b_.url()), kBase + 349);
  EXPECT_EQ(walk.recipient, kRecipient);

  const auto second = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 0, walk));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->complete) << "it did not begin at the newest";
  EXPECT_TRUE(walk.until.empty());
  // The 350 left take a full page and the rest.
  ASSERT_EQ(b_.received().size(), 52u);
  EXPECT_EQ(b_.received()[50], inbox_request(0, kBase + 349));
  EXPECT_EQ(b_.received()[51], inbox_request(0, kBase + 150));
  std::vector<std::string> both = contents(first->events);
  for (const auto& text : contents(second->events))
    if (text != "349") both.push_back(text);  // the second both reads hold
  EXPECT_THAT(both, UnorderedElementsAreArray(want));
}

// More wraps in one second than a page holds: the relay shows only a page of
// them at a time, and a read that stopped there would leave everything older
// out of reach. The public inbox reads that second alone with the largest
// page a read takes, then goes on below it: whole when the relay showed the
// second to its end, and short of complete when even that page was full.
TEST_F(NostrQueriesIntegration, the_public_inbox_reads_a_crowded_second_alone_and_goes_on_below_it) {
  constexpr std::int64_t kSecond = 1'700'000'000;
  const struct {
    int in_second;
    bool complete;
    std::size_t read;
  } cases[] = {
      {250, true, 251},
      {800, false, 801},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_second);
    RelayDouble relay;
    RelayScript ties;
    ties.ties_newest_first = true;
    relay.script(ties);
    relay.store(wrap(kSecond, "first in its second"));
    for (int i = 1; i < c.in_second; ++i)
      relay.store(wrap(kSecond, "same second " + std::to_string(i)));
    relay.store(wrap(1'699'999'000, "older"));
    EnvGuard relays("SABLEWICK_NOSTR_RELAYS", relay.url());
    const auto r = rt::block(nostrpub::nostr_query_public_inbox(kRecipient, 1'600'000'000));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->complete, c.complete);
    EXPECT_EQ(r->events.size(), c.read);
    EXPECT_THAT(contents(r->events), Contains("first in its second"));
    EXPECT_THAT(contents(r->events), Contains("older"));
    const std::string alone = R"(["REQ","wl1",{"kinds":[1059],"#p":[")" + kRecipient +
                              R"("],"since":1700000000,"limit":800,"until":1700000000}])";
    EXPECT_EQ(relay.received(),
              (std::vector<std::string>{inbox_request(1'600'000'000), alone,
                                        inbox_request(1'600'000'000, 1'699'999'999)}));
  }
}

TEST_F(NostrQueriesIntegration, the_public_inbox_cuts_off_a_relay_that_outlasts_the_grace_and_is_not_complete) {
  tls_.store(wrap(20, "tls"));
  b_.store(wrap(30, "b"));
  RelayScript stalled;
  stalled.handshake_delay = std::chrono::milliseconds(8000);
  c_.script(stalled);
  c_.store(wrap(40, "too late"));
  // The other relays have long finished when the stalled one would start
  // answering; cut off, it holds completeness back, so no read mark moves
  // past what it still had.
  const auto r =
      rt::block(nostrpub::nostr_query_public_inbox_within(kRecipient, 0, std::chrono::milliseconds(100)));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->complete);
  // Which of the quick relays made it inside so short a grace depends on the
  // machine; the stalled one cannot have.
  EXPECT_THAT(contents(r->events), Not(Contains("too late")));
  EXPECT_FALSE(r->events.empty());
}

TEST_F(NostrQueriesIntegration, the_inbox_refuses_a_malformed_key_and_says_when_no_relay_answered) {
  for (const std::string& key :
       {std::string(64, 'A'), kRecipient.substr(1), kRecipient + "0", std::string()}) {
    const auto r = rt::block(nostrpub::nostr_query_inbox(key, 0));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "받는 열쇠가 올바르지 않습니다.");
  }
  for (RelayDouble* relay : all())
    EXPECT_EQ(relay->connections(), 0u);

  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", down() + "," + down() + "," + down());
  const auto r = rt::block(nostrpub::nostr_query_inbox(kRecipient, 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "릴레이에 닿지 못했습니다. 인터넷을 확인해 주세요.");
}

// ---------------------------------------------------------------------------
// Forged copies.

TEST(NostrForgedCopies, are_what_they_claim_to_be_by_an_independent_check) {
  const Json real = wrap(100, "real");
  const Json bad_id = doubles::forged(real, Forge::BadId);
  const Json bad_sig = doubles::forged(real, Forge::BadSig);
  Json ask = Json::object();
  ask["verify"] = Json::array({real, bad_id, bad_sig});
  ask["hash"] = Json::array({bad_id, bad_sig});
  const Json answer = oracle::run("nostr.mjs", ask);
  EXPECT_EQ(answer["verify"], Json::array({true, false, false}));
  // The first no longer hashes to its id; the second does, so only its
  // signature gives it away.
  EXPECT_NE(answer["hash"][0], bad_id["id"]);
  EXPECT_EQ(answer["hash"][1], bad_sig["id"]);
  EXPECT_EQ(bad_id["id"], real["id"]);
  EXPECT_GT(bad_sig["created_at"], real["created_at"]);
}

// A relay early in the target list sends, before each event, a copy newer by
// a second with other content: with the same id it would take the real one's
// place in a merge by id, and as the newer event of its author it would win
// the author query. Every query answers the signed event alone.
TEST_F(NostrQueriesIntegration, a_forged_copy_from_an_earlier_relay_never_shadows_the_signed_event) {
  const Json post = tagged(100, "signed post");
  const Json gift = wrap(100, "signed wrap");
  for (const Forge how : {Forge::BadId, Forge::BadSig}) {
    RelayDouble forger;
    RelayScript s;
    s.forge = how;
    forger.script(s);
    RelayDouble honest;
    for (RelayDouble* r : {&forger, &honest}) {
      r->store(post);
      r->store(gift);
    }
    EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(forger.port()));
    EnvGuard relays("SABLEWICK_NOSTR_RELAYS", honest.url());
    const auto plain = rt::block(nostrpub::nostr_query({42}, {alice()}, {}));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ((*plain)["events"], Json::array({post}));
    const auto authors = rt::block(nostrpub::nostr_query_authors({42}, {alice()}, 10));
    ASSERT_TRUE(authors.has_value()) << authors.error();
    EXPECT_EQ(*authors, std::vector<Json>{post});
    const auto tag = tag_query({42}, "e", {"room-1"}, 10);
    ASSERT_TRUE(tag.has_value()) << tag.error();
    EXPECT_EQ(*tag, std::vector<Json>{post});
    const auto wraps = inbox();
    ASSERT_TRUE(wraps.has_value()) << wraps.error();
    EXPECT_EQ(wraps->events, std::vector<Json>{gift});
    // The forger's page was full of nothing but what it sent: two events.
    EXPECT_TRUE(wraps->complete);
  }
}

// A page is full by what the relay sent, not by what survived the check: 150
// signed wraps with a forged copy each are 300 events, so the relay may hold
// more and is asked again.
TEST_F(NostrQueriesIntegration, a_page_full_of_forgeries_and_signed_events_is_followed_by_another) {
  RelayScript s;
  s.forge = Forge::BadId;
  b_.script(s);
  std::vector<std::string> want;
  for (int i = 0; i < 150; ++i) {
    b_.store(wrap(1000 + i, "w" + std::to_string(i)));
    want.push_back("w" + std::to_string(i));
  }
  EnvGuard port("SABLEWICK_PHONE_PORT", std::to_string(doubles::unused_port()));
  EnvGuard relays("SABLEWICK_NOSTR_RELAYS", b_.url());
  const auto r = inbox();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->complete);
  EXPECT_THAT(contents(r->events), UnorderedElementsAreArray(want));
  EXPECT_EQ(b_.received(), (std::vector<std::string>{inbox_request(0), inbox_request(0, 1000)}));
}

// ---------------------------------------------------------------------------
// A relay that stops reading.

// More than the loopback buffers of both ends hold (the client's own grows to
// over a megabyte there).
constexpr std::size_t kBig = 8 * 1024 * 1024;

rt::Task<std::string> send_big(std::string url) {
  Json event = Json::object();
  event["id"] = std::string(64, 'a');
  event["content"] = std::string(kBig, 'x');
  auto text = std::make_shared<const std::string>(Json::array({"EVENT", event}).dump());
  auto r = co_await nostrpub::send_one(std::move(url), std::move(text));
  co_return r ? std::string("sent") : r.error();
}

std::shared_ptr<const std::string> big_request(const char* sub) {
  Json filter = Json::object();
  filter["#t"] = Json::array({std::string(kBig, 'x')});
  return std::make_shared<const std::string>(Json::array({"REQ", sub, filter}).dump());
}

rt::Task<std::string> read_big(std::string url) {
  auto r = co_await nostrpub::read_one(std::move(url), big_request("r1"), "r1");
  co_return r ? std::string("read") : r.error();
}

rt::Task<std::string> page_big(std::string url) {
  auto r = co_await nostrpub::read_one_eose(std::move(url), big_request("p1"), "p1");
  co_return r ? std::string("read") : r.error();
}

rt::Task<std::vector<std::string>> all_three(std::vector<std::string> urls) {
  std::vector<rt::Task<std::string>> tasks;
  for (const auto& url : urls) {
    tasks.push_back(send_big(url));
    tasks.push_back(read_big(url));
    tasks.push_back(page_big(url));
  }
  co_return co_await rt::when_all(std::move(tasks));
}

TEST_F(NostrQueriesIntegration, a_relay_that_stops_reading_holds_a_write_no_longer_than_its_bound) {
  RelayScript deaf;
  deaf.never_read = true;
  b_.script(deaf);
  tls_.script(deaf);
  const auto started = Clock::now();
  const auto whys = rt::block(all_three({b_.url(), tls_.url()}));
  const auto took = Clock::now() - started;
  ASSERT_EQ(whys.size(), 6u);
  for (const auto& why : whys)
    EXPECT_THAT(why, StartsWith("보내지 못했습니다: "));
  // Side by side, each within its own bound (6, 7 and 10 s).
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::seconds(25));

  // A query with one such relay still answers with what the others hold.
  RelayScript hears;
  b_.script(hears);
  own_.store(tagged(100, "heard"));
  const auto asked = Clock::now();
  const auto r = tag_query({42}, "e", {"room-1", std::string(kBig, 'x')}, 10);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(contents(*r), std::vector<std::string>{"heard"});
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(25));
}

}  // namespace merged_queries
}  // namespace
