// One relay connection without its socket: admission, subscriptions, REQ
// answers and their limits, rate limits per peer, frame limits, idle places,
// fan-out through the live channel, and any frame a client may send.

#include "server/relay_session.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "shop/shopkey.h"
#include "support/testing.h"

namespace relay_session_test {
namespace {

using relay::Clock;
using relay::Session;
using testing_support::TempDir;

// Wall-clock seconds, used both as the default created_at of notes and as the arrival time that
// say() hands to the session. Connection time runs on a separate clock, kT0.
constexpr std::int64_t kUnix = 1'800'000'000;
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1000);

// All notes carry one fixed key, so two of them differ only by content, time, kind or tags;
// callers that need many distinct events put a counter in the content. A failed signing marks the
// test as failed and yields an empty object instead of throwing.
Json signed_note(const std::string& content, std::int64_t created_at = kUnix, std::int64_t kind = 1, Json tags = Json::array()) {
  std::array<std::uint8_t, 32> k{};
  k[0] = 0x22;
  k[31] = 9;
  auto e = shopkey::sign_with(k, kind, std::move(tags), content, created_at);
  EXPECT_TRUE(e.has_value());
  return e.value_or(Json::object());
}

std::string event_frame(const Json& e) {
  return Json::array({"EVENT", e}).dump();
}

// A relay of its own for each test, so no test sees another's connections.
struct RelayFixture : ::testing::Test {
  TempDir dir;
  // The path callback captures the fixture and reads `dir`, so `dir` must stay declared above the
  // store: members are built in order and destroyed in reverse, which keeps the directory alive
  // for as long as the store.
  relay::Store store{[this] { return dir / "relay-events.json"; }};
  relay::Ephemeral queue;
  relay::Live live;
  relay::PeerCounts peers;
  // Sessions count themselves in and out of this number, so it must be back at 0 once a test has
  // dropped all its sessions.
  std::atomic<int> open{0};
  relay::Places places;

  // Each call builds a new bundle of pointers to the same fixture members, which is why all
  // connections of one test share limits, store and live channel. The pointers do not own
  // anything: a session has to be gone before the fixture is.
  relay::Shared shared() { return {&store, &queue, &live, &peers, &open, &places}; }
  // Gives null when the connection is refused. An accepted result that is not kept, as in
  // EXPECT_TRUE(connect()), dies at the end of that statement and hands its place straight back.
  std::unique_ptr<Session> connect(const std::string& peer = "192.168.0.10", Clock::time_point at = kT0) {
    return Session::admit(peer, at, shared());
  }
  std::unique_ptr<Session> connect_from(relay::Origin origin) { return Session::admit(std::move(origin), kT0, shared()); }
  // Only `at` moves between calls; the wall time stays kUnix. A test that steps `at` forward ages
  // rate windows and idleness, but never the events themselves.
  static std::vector<std::string> say(Session& s, const std::string& frame, Clock::time_point at = kT0) {
    return s.on_text(frame, at, kUnix);
  }
  // Turns frames into values so that comparisons do not depend on how the text is written. A frame
  // that is not JSON throws here and fails the test.
  static std::vector<Json> parsed(const std::vector<std::string>& frames) {
    std::vector<Json> out;
    for (const auto& f : frames)
      out.push_back(Json::parse(f));
    return out;
  }
  // Saves `n` notes, created one second apart, oldest first.
  void save_notes(int n) {
    // Writes to the store directly, so the notes reach no live receiver and use up no address's
    // event cap. For n = 600 the times run from kUnix - 10000 to kUnix - 9401, making "rvn 599"
    // the newest. A failed ASSERT leaves only this helper, not the calling test.
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(store.store(signed_note("rvn " + std::to_string(i), kUnix - 10000 + i), kUnix).accepted);
  }
};

using RelaySession = RelayFixture;

TEST_F(RelaySession, refuses_the_65th_connection_until_one_leaves) {
  std::vector<std::unique_ptr<Session>> held;
  for (int i = 0; i < 64; ++i) {
    // One address per connection, so the limit on places per address cannot be what refuses the
    // 65th.
    held.push_back(connect("10.0.0." + std::to_string(i)));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_FALSE(connect());
  EXPECT_EQ(Json::parse(relay::too_many_connections()),
            Json::array({"NOTICE", "지금 연결이 너무 많습니다. 잠시 뒤에 다시 붙어 주세요."}));
  // The refused attempt must leave the count untouched: 64, not 65.
  EXPECT_EQ(open.load(), 64);
  held.pop_back();
  EXPECT_TRUE(connect());
  held.clear();
  EXPECT_EQ(open.load(), 0);
  // Destroying a session must also take its receiver off the live channel, or events would go on
  // being queued for nobody.
  EXPECT_EQ(live.receivers(), 0u);
}

TEST_F(RelaySession, idle_listeners_of_one_address_never_lock_another_address_out) {
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside);
    const std::string busy = outside ? "203.0.113.9" : "192.168.0.30";
    // Declared inside the loop so that the first round's places are all given back before the
    // outside round begins.
    std::vector<std::unique_ptr<Session>> held;
    for (int i = 0; i < relay::kPlacesPerAddress; ++i) {
      held.push_back(connect_from({busy, outside}));
      ASSERT_TRUE(held.back()) << i;
      // A subscription earns a connection a much longer idle time, so these are the listeners that
      // could hold places the longest.
      say(*held.back(), R"(["REQ","listen",{"kinds":[1]}])");
    }
    EXPECT_FALSE(connect_from({busy, outside}));
    EXPECT_TRUE(connect_from({outside ? "203.0.113.10" : "192.168.0.31", outside}));
    held.pop_back();
    EXPECT_TRUE(connect_from({busy, outside})) << "a place given back is free again";
  }
  EXPECT_EQ(open.load(), 0);
}

TEST_F(RelaySession, outside_clients_fill_at_most_their_share_and_the_shop_network_keeps_the_rest) {
  std::vector<std::unique_ptr<Session>> held;
  for (int i = 0; i < relay::kOutsidePlaces; ++i) {
    // Through the tunnel, each visitor counts under the address it names.
    held.push_back(connect_from({"via-tunnel 198.51.100." + std::to_string(i / relay::kPlacesPerAddress), true}));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_FALSE(connect_from({"203.0.113.50", true})) << "the outside share is full";
  // Both refused addresses are new ones with no places held, so the refusal can only come from the
  // outside share.
  EXPECT_FALSE(connect_from({"via-tunnel 198.51.100.200", true}));
  for (int i = relay::kOutsidePlaces; i < relay::kMaxConnections; ++i) {
    held.push_back(connect("192.168.0." + std::to_string(i)));
    ASSERT_TRUE(held.back()) << i;
  }
  EXPECT_FALSE(connect("192.168.1.1")) << "64 in all";
  held.pop_back();  // a shop phone leaves: its place is not outside's to take
  // Only 63 connections are open now, yet this is refused: a free place overall is not enough when
  // the outside share is used up.
  EXPECT_FALSE(connect_from({"via-tunnel 198.51.100.201", true}));
  held.push_back(connect("192.168.1.1"));
  EXPECT_TRUE(held.back());
  // The outside connections were added first, so the front of the list is one of them.
  held.erase(held.begin());  // an outside client leaves
  EXPECT_TRUE(connect_from({"via-tunnel 198.51.100.201", true}));
  held.clear();
  // Two counts are kept, the outside share and the total, and both have to return to 0; a leak in
  // either would slowly shut clients out.
  EXPECT_EQ(places.outside(), 0);
  EXPECT_EQ(open.load(), 0);
}

TEST_F(RelaySession, keeps_16_subscriptions_dropping_the_oldest_and_moves_a_reused_id_last) {
  auto s = connect();
  for (int i = 1; i <= 17; ++i)
    say(*s, R"(["REQ","s)" + std::to_string(i) + R"(",{}])");
  // Seventeen requests leave s2 to s17, since s1 was the oldest. Reusing s5 then replaces its
  // filters and moves it to the end without pushing anyone out: s2, s3, s4, s6 ... s17, s5. Hence
  // s4 at index 2 and s6 at index 3.
  ASSERT_EQ(s->subscriptions().size(), 16u);
  EXPECT_EQ(s->subscriptions().front().id, "s2");
  say(*s, R"(["REQ","s5",{"kinds":[1]}])");
  ASSERT_EQ(s->subscriptions().size(), 16u);
  EXPECT_EQ(s->subscriptions().back().id, "s5");
  EXPECT_EQ(s->subscriptions().back().filters, std::vector<Json>{Json::parse(R"({"kinds":[1]})")});
  EXPECT_EQ(s->subscriptions()[2].id, "s4");
  EXPECT_EQ(s->subscriptions()[3].id, "s6");
}

TEST_F(RelaySession, cuts_ids_to_64_characters_and_closes_only_exact_ids) {
  auto s = connect();
  std::string long_id;
  // Each of these characters takes three bytes in UTF-8, so the 64 kept ones are 192 bytes.
  // Cutting by bytes would give a shorter id and could split a character.
  for (int i = 0; i < 70; ++i)
    long_id += "가";
  std::string cut;
  for (int i = 0; i < 64; ++i)
    cut += "가";
  const auto answer = parsed(say(*s, Json::array({"REQ", long_id, Json::object()}).dump()));
  EXPECT_EQ(answer, std::vector<Json>{Json::array({"EOSE", cut})});
  // CLOSE compares the id as sent and does not cut it. A client that subscribed with a long id has
  // to close with the shortened one it saw in EOSE.
  EXPECT_TRUE(say(*s, Json::array({"CLOSE", long_id}).dump()).empty());
  ASSERT_EQ(s->subscriptions().size(), 1u) << "a longer id closes nothing";
  EXPECT_TRUE(say(*s, R"(["CLOSE","nobody"])").empty());
  EXPECT_EQ(s->subscriptions().size(), 1u);
  EXPECT_TRUE(say(*s, Json::array({"CLOSE", cut}).dump()).empty());
  EXPECT_TRUE(s->subscriptions().empty());
}

TEST_F(RelaySession, answers_newest_first_within_the_limit) {
  save_notes(600);
  relay::publish_ephemeral(queue, live, Json::object({{"id", "q1"}, {"kind", 1}, {"created_at", kUnix}}), kUnix);
  // This event is 86301 seconds old when published, still within a day, but 86401 seconds old when
  // the requests below arrive. It shows that age is judged again at reading time.
  relay::publish_ephemeral(queue, live,
                           Json::object({{"id", "q0"}, {"kind", 1}, {"created_at", kUnix - 86401}}), kUnix - 100);
  auto s = connect();
  // With 601 matching events available, the counts pin the rules: 700 is cut to 500, a missing or
  // negative limit means 200, and 0 means none. `since` is not applied to stored events, as a far
  // future value still gives 3. A request with no filter matches nothing.
  struct Case {
    const char* req;
    std::size_t events;
  } cases[] = {
      {R"(["REQ","a",{"limit":50},{"kinds":[1],"limit":700}])", 500},
      {R"(["REQ","a",{"kinds":[1]}])", 200},
      {R"(["REQ","a",{"kinds":[1],"limit":0}])", 0},
      {R"(["REQ","a",{"kinds":[1],"limit":-5}])", 200},
      {R"(["REQ","a",{"kinds":[1],"limit":3,"since":99999999999}])", 3},
      {R"(["REQ","a"])", 0},
      {R"(["REQ","a",{"kinds":[7]}])", 0},
  };
  for (const Case& c : cases) {
    const auto frames = parsed(say(*s, c.req));
    // The extra frame is the EOSE, which comes last and is sent even when no event matches.
    ASSERT_EQ(frames.size(), c.events + 1) << c.req;
    EXPECT_EQ(frames.back(), Json::array({"EOSE", "a"})) << c.req;
  }
  // Any filter that is not an object takes the queued event of the last day
  // too; the newest comes first, the queued one before saved ones that are older.
  const auto all = parsed(say(*s, R"(["REQ","b",5,{"limit":3}])"));
  // Three events and the EOSE: the limit of 3 holds for the whole answer, although the filter `5`
  // beside it names no limit.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0][2]["id"], "q1");
  EXPECT_EQ(all[1][2]["content"], "rvn 599");
  EXPECT_EQ(all[2][2]["content"], "rvn 598");
}

TEST_F(RelaySession, reads_no_more_than_ten_filters) {
  save_notes(1);
  auto s = connect();
  std::string req = R"(["REQ","x")";
  for (int i = 0; i < 10; ++i)
    req += R"(,{"kinds":[7]})";
  // This eleventh filter is the only one that matches the saved note; were it read, the answer
  // would hold two frames instead of the EOSE alone.
  req += R"(,{"kinds":[1]}])";
  EXPECT_EQ(say(*s, req).size(), 1u) << "the eleventh filter is dropped";
  EXPECT_EQ(s->subscriptions().back().filters.size(), 10u);
}

TEST_F(RelaySession, ignores_malformed_messages_without_an_answer) {
  auto s = connect();
  // The list covers broken JSON, wrong outer types, missing parts and ids that are not strings.
  // The lower-case "event" shows that message names are matched by case.
  for (const char* text : {"", "nope", "{}", "[]", "[1]", R"(["HELLO",1])", R"(["EVENT"])", R"(["REQ"])",
                           R"(["REQ",5,{}])", R"(["CLOSE",5])", R"(["event",{}])", "[\"REQ\",\"a\""}) {
    EXPECT_TRUE(say(*s, text).empty()) << text;
  }
  EXPECT_TRUE(s->subscriptions().empty());
  // Once an EVENT has a second element it is answered even if that is no object; the id stays
  // empty because there is none to read.
  EXPECT_EQ(parsed(say(*s, R"(["EVENT",5])")),
            std::vector<Json>{Json::array({"OK", "", false, "이 릴레이는 가게 글만 받습니다"})});
}

TEST_F(RelaySession, refuses_frames_over_262144_bytes_but_reads_one_of_exactly_that_size) {
  auto s = connect();
  std::string req = R"(["REQ","a",{}])";
  std::string exact = req;
  // Spaces after the opening bracket are legal JSON, so the frame grows to the exact size without
  // changing its meaning. The request has 14 bytes, so 262130 spaces are added.
  exact.insert(1, std::string(262144 - req.size(), ' '));
  ASSERT_EQ(exact.size(), 262144u);
  EXPECT_EQ(parsed(say(*s, exact)), std::vector<Json>{Json::array({"EOSE", "a"})});
  std::string over = exact;
  over.insert(1, " ");
  const std::vector<Json> refused{Json::array({"NOTICE", "글이 너무 큽니다"})};
  EXPECT_EQ(parsed(say(*s, over)), refused);
  // oversized() gives the same notice without being handed the text, for a frame whose content
  // never reaches on_text.
  EXPECT_EQ(parsed(s->oversized(kT0)), refused);
  EXPECT_EQ(relay::kMaxFrameBytes, 262144u);
}

TEST_F(RelaySession, ignores_frames_nested_too_deep_to_check_safely) {
  auto s = connect();
  // Balanced and valid JSON of a little over 200000 bytes, so the frame size limit does not stop
  // it. Depth alone must be the reason it is dropped, and that is done silently, without a notice.
  const std::string deep = R"(["EVENT",{"id":"00","pubkey":"00","sig":"00","kind":1,"tags":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  EXPECT_TRUE(say(*s, deep).empty());
  const std::string deep_filter = R"(["REQ","a",{"#t":)" + std::string(100000, '[') + std::string(100000, ']') + "}]";
  EXPECT_TRUE(say(*s, deep_filter).empty());
  // Brackets inside text are not nesting.
  EXPECT_EQ(say(*s, R"(["REQ","[[[[",{"#t":[")" + std::string(1000, '[') + R"("]}])").size(), 1u);
}

TEST_F(RelaySession, sends_a_saved_event_to_every_matching_subscription_once) {
  auto a = connect("192.168.0.2");
  auto b = connect("192.168.0.3");
  auto c = connect("192.168.0.4");
  say(*a, R"(["REQ","mine",{"kinds":[1]}])");
  say(*b, R"(["REQ","one",{"kinds":[1]}])");
  // Two filters on one subscription: the first matches the note, the second does not. One match is
  // enough, and the subscription gets one frame however many of its filters match.
  say(*b, R"(["REQ","two",{"#t":["rvn"]},{"authors":["nobody"]}])");
  say(*b, R"(["REQ","never"])");
  say(*c, R"(["REQ","shops",{"kinds":[30078]}])");
  int woken = 0;
  b->receiver().on_send([&] { ++woken; });

  const Json e = signed_note("hello", kUnix, 1, Json::parse(R"([["t","rvn"]])"));
  const std::string id = e["id"].get<std::string>();
  EXPECT_EQ(parsed(say(*a, event_frame(e))), std::vector<Json>{Json::array({"OK", id, true, ""})});
  // Two subscriptions on this connection match, but the receiver is woken once per event, not once
  // per subscription.
  EXPECT_EQ(woken, 1);
  // The sender's own matching subscription gets the event too. on_live() empties what is waiting,
  // which is why the later calls can expect nothing.
  EXPECT_EQ(parsed(a->on_live()), std::vector<Json>{Json::array({"EVENT", "mine", e})});
  EXPECT_EQ(parsed(b->on_live()),
            (std::vector<Json>{Json::array({"EVENT", "one", e}), Json::array({"EVENT", "two", e})}));
  EXPECT_TRUE(c->on_live().empty());

  // A repeated event is still answered with true, so a client that resends treats it as delivered,
  // but it is not sent to subscribers again.
  EXPECT_EQ(parsed(say(*b, event_frame(e))), std::vector<Json>{Json::array({"OK", id, true, "이미 있습니다"})});
  EXPECT_TRUE(a->on_live().empty());
  EXPECT_TRUE(b->on_live().empty());
  EXPECT_EQ(woken, 1);
}

TEST_F(RelaySession, holds_the_event_cap_per_address_across_reconnects) {
  const std::string refused = R"(["OK","",false,"rate-limited: 한 번에 너무 많습니다"])";
  auto s = connect("192.168.0.7");
  for (int i = 0; i < 200; ++i)
    ASSERT_NE(say(*s, R"(["EVENT",5])").front(), refused) << i;  // refused for other reasons, still counted
  EXPECT_EQ(say(*s, R"(["EVENT",5])").front(), refused);
  // The session is destroyed before the address returns, so the count must live in the shared
  // `peers` and not in the session.
  s.reset();
  auto again = connect("192.168.0.7", kT0 + std::chrono::seconds(1));
  EXPECT_EQ(say(*again, R"(["EVENT",5])", kT0 + std::chrono::seconds(1)).front(), refused)
      << "reconnecting does not reset the count";
  auto neighbour = connect("192.168.0.8");
  EXPECT_NE(say(*neighbour, R"(["EVENT",5])").front(), refused);
  // The window's end belongs to the next window: at exactly kT0 + kPeerWindow the address may send
  // again.
  const auto later = kT0 + relay::kPeerWindow;
  EXPECT_NE(say(*again, R"(["EVENT",5])", later).front(), refused) << "a new window starts afresh";
}

// The attack as it came: 5 360 notes from 34 public addresses, each within
// its own event cap, once left the shop's announcement with no place.
TEST_F(RelaySession, notes_from_outside_connections_leave_the_shops_announcement_in_place) {
  // Dated 50 seconds before the notes that follow, so dropping entries purely by age would remove
  // the announcement first.
  const Json announcement =
      signed_note(R"({"online":true})", kUnix - 100, 30078, Json::array({Json::array({"d", "shop:CAFE"})}));
  auto desk = connect("127.0.0.1");
  ASSERT_EQ(say(*desk, event_frame(announcement)).front(), Json::array({"OK", announcement["id"], true, ""}).dump());

  int sent = 0;
  for (int address = 0; address < 34; ++address) {
    auto outsider = connect_from(relay::Origin{"203.0.113." + std::to_string(address), true});
    ASSERT_TRUE(outsider);
    // The bound is a running total, which spreads the remainder evenly: the first address stops at
    // 5360 / 34 = 157, the second at 315, the last at exactly 5360. Each sends 157 or 158 notes,
    // below the cap of 200, so none is refused for rate.
    for (; sent < 5360 * (address + 1) / 34; ++sent) {
      const Json flood = signed_note("rvn flood " + std::to_string(sent), kUnix - 50);
      ASSERT_EQ(say(*outsider, event_frame(flood)).front(), Json::array({"OK", flood["id"], true, ""}).dump());
    }
  }
  ASSERT_EQ(sent, 5360);
  const auto answer = parsed(say(*desk, R"(["REQ","shop",{"kinds":[30078]}])"));
  ASSERT_EQ(answer.size(), 2u) << "the announcement, then the end of stored events";
  EXPECT_EQ(answer[0], Json::array({"EVENT", "shop", announcement}));
  // Every note was answered with true, yet only kOutsideTalkMax of them remain; being accepted is
  // no promise of being kept.
  EXPECT_EQ(store.size(), 1 + relay::kOutsideTalkMax);
}

// The hooks are set through a free function and outlive the fixture, so a guard clears them even
// when an ASSERT leaves the test early.
struct HooksOff {
  ~HooksOff() { relay::set_pairing_hooks({}); }
};

TEST_F(RelaySession, limits_pairing_posts_per_minute_apart_from_other_events) {
  HooksOff off;
  relay::set_pairing_hooks({[](std::string_view room) { return room == "pair"; },
                            [](const Json&) { return true; }, nullptr});
  auto s = connect("192.168.0.9");
  const std::string refused = "rate-limited: 한 번에 너무 많습니다";
  // Posts without key or signature: the "e" tag names the room the first hook recognises, and the
  // second hook accepts any post. Ids differ by number so that none counts as a repeat.
  auto post = [](int i) {
    return event_frame(Json::object({{"id", "p" + std::to_string(i)},
                                     {"kind", 42},
                                     {"created_at", kUnix},
                                     {"tags", Json::array({Json::array({"e", "pair"})})}}));
  };
  for (int i = 0; i < 180; ++i) {
    const auto answer = Json::parse(say(*s, post(i), kT0 + std::chrono::milliseconds(i)).front());
    ASSERT_EQ(answer, Json::array({"OK", "p" + std::to_string(i), true, ""})) << i;
  }
  // The 181st post within the minute is refused, and the queue size below shows that it was not
  // queued either.
  EXPECT_EQ(Json::parse(say(*s, post(180), kT0 + std::chrono::seconds(59)).front())[3], refused);
  EXPECT_EQ(queue.size(), 180u);
  EXPECT_EQ(store.size(), 0u) << "pairing posts are never saved";
  // Other events still have their own 200.
  EXPECT_EQ(Json::parse(say(*s, R"(["EVENT",5])", kT0 + std::chrono::seconds(59)).front())[3],
            "이 릴레이는 가게 글만 받습니다");
  // A minute after the first ones, there is room again.
  EXPECT_EQ(Json::parse(say(*s, post(181), kT0 + std::chrono::seconds(61)).front())[2], true);
}

TEST_F(RelaySession, gives_up_an_idle_place_sooner_without_a_subscription) {
  auto s = connect();
  using std::chrono::seconds;
  EXPECT_EQ(s->idle_since(), kT0);
  // The limit is inclusive: 59 seconds of silence is fine, 60 is expired.
  EXPECT_FALSE(s->idle_expired(kT0 + seconds(59)));
  EXPECT_TRUE(s->idle_expired(kT0 + seconds(60)));
  s->on_other_frame(kT0 + seconds(50));  // a ping keeps it awake
  EXPECT_FALSE(s->idle_expired(kT0 + seconds(100)));
  say(*s, R"(["REQ","a",{}])", kT0 + seconds(100));
  EXPECT_EQ(s->idle_since(), kT0 + seconds(100));
  // With a subscription the time is counted from the request at 100 seconds: 900 seconds of
  // silence is still allowed, 1800 is not.
  EXPECT_FALSE(s->idle_expired(kT0 + seconds(1000)));
  EXPECT_TRUE(s->idle_expired(kT0 + seconds(1900)));
}

// ---------------------------------------------------------------------------
// Any message a client can send.

std::string one_of(std::vector<std::string> choices) {
  // Dereferencing a generator draws a value from the running RapidCheck case, so this and
  // any_json() work only inside a property. The list must not be empty.
  return *rc::gen::elementOf(choices);
}

Json any_json(int depth) {
  // The upper bound is exclusive: at depth 0 only the five scalar cases 0 to 4 can be drawn, which
  // ends the recursion. Above that, 5 and 6 give an array and 7 an object.
  switch (*rc::gen::inRange(0, depth > 0 ? 8 : 5)) {
    case 0:
      return nullptr;
    case 1:
      return *rc::gen::arbitrary<bool>();
    case 2:
      return *rc::gen::arbitrary<std::int64_t>();
    case 3:
      return *rc::gen::arbitrary<double>();
    case 4:
      // Words the protocol itself uses, so that random messages get past the first checks more
      // often than random text would.
      return one_of({"", "e", "t", "kinds", "ids", "#t", "limit", "가게", "EVENT"});
    case 5:
    case 6: {
      Json a = Json::array();
      const int n = *rc::gen::inRange(0, 4);
      for (int i = 0; i < n; ++i)
        a.push_back(any_json(depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      const int n = *rc::gen::inRange(0, 4);
      for (int i = 0; i < n; ++i) {
        const std::string key = one_of({"id", "pubkey", "sig", "kind", "kinds", "authors",
                                                                "ids", "#e", "#t", "tags", "content",
                                                                "created_at", "limit", "since"});
        // The same key may be drawn twice; the later value then replaces the earlier, so the
        // object can hold fewer than n members.
        o[key] = any_json(depth - 1);
      }
      return o;
    }
  }
}

bool is_answer(const std::string& frame) {
  const Json j = Json::parse(frame);
  // The order matters: the first element may be read only once the value is known to be a
  // non-empty array, and taken as a string only once it is one.
  if (!j.is_array() || j.empty() || !j[0].is_string()) return false;
  const auto& name = j[0].get_ref<const std::string&>();
  return name == "OK" || name == "EVENT" || name == "EOSE" || name == "NOTICE";
}

RC_GTEST_FIXTURE_PROP(RelaySession, answers_any_relay_message_cleanly, ()) {
  auto s = connect(one_of({"a", "b"}));
  const int n = *rc::gen::inRange(1, 6);
  for (int i = 0; i < n; ++i) {
    Json message = Json::array({one_of({"EVENT", "REQ", "CLOSE", "OTHER"})});
    const int parts = *rc::gen::inRange(0, 5);
    // Half of the messages with parts get a plain string id first, so that REQ and CLOSE often
    // reach the code behind the id check.
    if (parts > 0 && *rc::gen::arbitrary<bool>()) message.push_back(one_of({"s", "t"}));
    for (int p = 0; p < parts; ++p)
      message.push_back(any_json(3));
    std::vector<std::string> frames;
    try {
      frames = say(*s, message.dump());
      // Events accepted from this session can come back through its own subscriptions, so the
      // pushed frames are checked along with the direct answers.
      const auto pushed = s->on_live();
      frames.insert(frames.end(), pushed.begin(), pushed.end());
    } catch (const std::exception& e) {
      RC_FAIL(std::string("threw: ") + e.what() + " on " + message.dump());
    }
    for (const auto& f : frames)
      RC_ASSERT(is_answer(f));
    // Silence is allowed for other malformed messages, but an EVENT with anything after its name
    // must get an answer.
    if (message[0] == "EVENT" && message.size() >= 2) RC_ASSERT(frames.size() >= 1u);
  }
}

RC_GTEST_FIXTURE_PROP(RelaySession, reads_any_text_without_throwing, (const std::string& text)) {
  auto s = connect();
  std::vector<std::string> frames;
  try {
    frames = say(*s, text);
  } catch (const std::exception& e) {
    RC_FAIL(std::string("threw: ") + e.what());
  }
  for (const auto& f : frames)
    RC_ASSERT(is_answer(f));
}

RC_GTEST_PROP(RelayFilter, tests_any_filter_against_any_event_without_throwing, ()) {
  const Json event = any_json(3);
  const Json filter = any_json(3);
  bool hit = false;
  try {
    hit = relay::matches(event, filter);
  } catch (const std::exception& e) {
    RC_FAIL(std::string("threw: ") + e.what());
  }
  // A filter that is not an object matches any event, even one that is itself no object. The REQ
  // test with the filter `5` relies on the same rule.
  if (!filter.is_object()) RC_ASSERT(hit);
}

}  // namespace
}  // namespace relay_session_test
