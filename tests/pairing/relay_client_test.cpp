// The relay client: the messages it sends, what it takes from a relay, and
// its life against relay doubles over real sockets (TLS with the tests' own
// certificate authority): subscribing, renewing, publishing, the outbox,
// reconnecting, keep-alive, and relays that misbehave.

#include "pairing/relay_client.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "doubles/relay_double.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace pairing_relay_client_test {
namespace {

using pairing::net::ClientHooks;
using pairing::net::ClientTiming;
using pairing::net::Cmd;
using pairing::net::read_relay_text;
using testing_support::EnvGuard;

// Both names are as long as the ids event_in makes, 64 characters, and use only hex digits, so
// they pass for event ids in a tag.
const std::string kRoom(64, 'a');
const std::string kOtherRoom(64, 'b');

// Polls on the test's own thread, so whatever the condition reads must be locked or atomic. The
// condition is tried before the clock, so one that already holds returns without a sleep. A test
// that passes pays only for the wait it needs; the full minute is spent only when the condition
// never comes true.
template <class Fn>
bool eventually(Fn done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Json event_in(const std::string& room, int n) {
  // Room for 64 digits and the terminator. Zero padding makes every number a full-width id: 100 is
  // written in hex as 62 zeros followed by 64.
  char id[65];
  std::snprintf(id, sizeof id, "%064x", n);
  // The current time puts the event inside the day that a subscription looks back over.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json e = Json::object();
  e["id"] = id;
  e["pubkey"] = std::string(64, 'c');
  e["created_at"] = now;
  e["kind"] = 42;
  // The room sits at index 1 of the first tag, the place the reading tests alter and check.
  e["tags"] = Json::array({Json::array({"e", room, "", "root"}), Json::array({"t", "x"})});
  e["content"] = "swchat1:" + std::to_string(n);
  e["sig"] = std::string(128, 'd');
  return e;
}

// The relay double has a JSON type of its own, so the value crosses over as text.
doubles::RelayJson as_relay(const Json& v) {
  return doubles::RelayJson::parse(v.dump());
}

// What a client handed on and how often it connected.
struct Watch {
  std::mutex mutex;
  std::vector<Json> events;
  std::atomic<int> connected{0};
  std::atomic<int> dropped{0};

  // Gives back a copy made under the lock, so a test can look through it while the client is still
  // adding events.
  std::vector<Json> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Each hook holds its own share of the Watch. The client may call them after the Running that
// started it is gone, and the Watch must still be there then.
ClientHooks hooks_for(const std::shared_ptr<Watch>& w) {
  ClientHooks h;
  h.on_event = [w](Json e) {
    std::lock_guard lock(w->mutex);
    w->events.push_back(std::move(e));
  };
  h.on_connected = [w] { ++w->connected; };
  h.on_dropped = [w] { ++w->dropped; };
  return h;
}

ClientTiming quick() {
  ClientTiming t;
  // This limit is what ends a connect to a relay that holds back its handshake for an hour.
  t.connect = std::chrono::milliseconds(300);
  // Pauses of 20 to 80 ms let a test see several reconnects within a second or so.
  t.backoff_first = std::chrono::milliseconds(20);
  t.backoff_max = std::chrono::milliseconds(80);
  t.write = std::chrono::milliseconds(1'000);
  return t;
}

// A client of one relay, started with the rooms queued first as the program does.
struct Running {
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();
  pairing::net::Sender sender;

  Running(const std::string& url, std::vector<std::string> rooms, ClientTiming timing = quick()) {
    auto [tx, rx] = pairing::net::make_channel();
    // Queued before the client is spawned, so the room list is already waiting when it first reads
    // its channel.
    tx.send(Cmd::set_rooms(std::move(rooms)));
    // The sending end lives as long as this object. Destroying a Running closes the channel, and
    // that is how a test ends its client.
    sender = std::move(tx);
    rt::spawn(pairing::net::client(url, std::move(rx), hooks_for(watch), timing));
  }
};

// Frames received, parsed; texts that are not JSON kept as strings.
std::vector<Json> frames(const doubles::RelayDouble& relay) {
  std::vector<Json> out;
  for (const auto& text : relay.received()) {
    // With exceptions off, a text that does not parse comes back as a discarded value. Keeping it
    // as a string leaves one entry per received text, so indexes into the result match the order
    // of arrival.
    Json v = Json::parse(text, nullptr, false);
    out.push_back(v.is_discarded() ? Json(text) : v);
  }
  return out;
}

bool has_frame(const doubles::RelayDouble& relay, const Json& wanted) {
  for (const auto& f : frames(relay))
    if (f == wanted) return true;
  return false;
}

Json event_frame(const Json& e) {
  return Json::array({"EVENT", e});
}

// --- messages ---------------------------------------------------------------

TEST(RelayClientMessages, subscribe_text_is_the_compact_request_for_the_rooms_in_order) {
  // The time is given in milliseconds: 1,700,000,000,999 becomes 1,700,000,000 seconds, and taking
  // off a day of 86,400 gives 1,699,913,600. At time 0 the result is -86,400, so it is not held at
  // zero. The rooms stay as given, "bb" before "aa", unsorted.
  EXPECT_EQ(pairing::net::req_for({"bb", "aa"}, 1'700'000'000'999),
            R"(["REQ","zo6",{"kinds":[42],"#e":["bb","aa"],"since":1699913600,"limit":200}])");
  EXPECT_EQ(pairing::net::req_for({"aa"}, 0), R"(["REQ","zo6",{"kinds":[42],"#e":["aa"],"since":-86400,"limit":200}])");
  EXPECT_EQ(pairing::net::close_text(), R"(["CLOSE","zo6"])");
  EXPECT_EQ(pairing::net::event_text(Json::object({{"id", "x"}, {"kind", 42}})), R"(["EVENT",{"id":"x","kind":42}])");
}

TEST(RelayClientMessages, takes_only_events_of_its_subscription_for_its_rooms) {
  const Json ours = event_in(kRoom, 1);
  Json numeric_room = ours;
  // A number in the room's place must be refused, not throw when it is compared with the room
  // names.
  numeric_room["tags"][0][1] = 7;
  Json no_tags = ours;
  no_tags.erase("tags");
  // Balanced brackets, so this is well-formed JSON and only its depth of 600 can get it refused.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"an event of the subscription for one of the rooms", Json::array({"EVENT", "zo6", ours}).dump(), true},
      {"more elements after the event", Json::array({"EVENT", "zo6", ours, "extra"}).dump(), true},
      {"another subscription id", Json::array({"EVENT", "other", ours}).dump(), false},
      {"a room not listened on", Json::array({"EVENT", "zo6", event_in(kOtherRoom, 2)}).dump(), false},
      {"fewer than three elements", Json::array({"EVENT", "zo6"}).dump(), false},
      {"a first tag value that is not text", Json::array({"EVENT", "zo6", numeric_room}).dump(), false},
      {"no tags", Json::array({"EVENT", "zo6", no_tags}).dump(), false},
      {"an event that is not an object", Json::array({"EVENT", "zo6", "text"}).dump(), false},
      {"a notice", R"(["NOTICE","zo6","hello"])", false},
      {"end of stored events", R"(["EOSE","zo6"])", false},
      {"an answer to a publish", R"(["OK","x",true,""])", false},
      {"not JSON", "EVENT zo6", false},
      {"an object", R"({"0":"EVENT"})", false},
      {"nesting past the reader's bound", deep, false},
      {"a text one byte past the largest", Json::array({"EVENT", "zo6", ours, std::string(pairing::net::kLargestMessage, 'x')}).dump(), false},
  };
  for (const auto& c : cases) {
    // The first entry is the other room's name with one character added, so an event for that room
    // would slip through if names were matched by prefix. The room that does match comes second,
    // which shows that the search goes past the first entry.
    const auto got = read_relay_text(c.text, {kOtherRoom + "x", kRoom});
    EXPECT_EQ(got.has_value(), c.taken) << c.what;
    if (got && c.taken) {
      // Every case marked as taken carries this same event, so one comparison serves them all,
      // including the one with an extra element after it.
      EXPECT_EQ(*got, ours) << c.what;
    }
  }
}

RC_GTEST_PROP(RelayClientMessages, any_text_is_read_without_throwing_and_only_room_events_pass,
              (const std::string& text)) {
  // Generated text hardly ever forms a valid frame, so this mostly shows that odd input does not
  // throw. The assertion guards the rare text that is let through.
  const auto got = read_relay_text(text, {kRoom});
  if (got) RC_ASSERT((*got)["tags"][0][1] == kRoom);
}

RC_GTEST_PROP(RelayClientMessages, a_framed_event_comes_back_as_it_was_sent,
              (const std::string& content, const std::vector<std::string>& extra_tag)) {
  Json e = event_in(kRoom, 3);
  e["content"] = content;
  // Added after the room's tag, so the first tag still decides whether the event is taken.
  e["tags"].push_back(extra_tag);
  // Generated strings may hold bytes that are not UTF-8, on which a plain dump throws. Here they
  // are replaced instead, so the text can differ from the event built above, and the expected
  // value is parsed back from the text.
  const std::string text = Json::array({"EVENT", "zo6", e}).dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto got = read_relay_text(text, {kRoom});
  // A text of exactly the largest size is still read; one byte more is refused.
  if (text.size() > pairing::net::kLargestMessage) {
    RC_ASSERT(!got.has_value());
  } else {
    RC_ASSERT(got.has_value());
    RC_ASSERT(*got == Json::parse(text)[2]);
  }
}

// --- over real sockets --------------------------------------------------------

class RelayClientIntegration : public ::testing::Test {
 protected:
  doubles::RelayDouble relay_{true};
  // Declared after the relay because its value comes from it, and members are set up in order of
  // declaration. It is in place before a test body starts a client.
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", relay_.ca_file().string()};
};

TEST_F(RelayClientIntegration, subscribes_to_its_rooms_and_hands_on_their_events_once) {
  const Json ours = event_in(kRoom, 1);
  relay_.store(as_relay(ours));
  // An event the client must not hand on, since it belongs to a room that was not asked for.
  relay_.store(as_relay(event_in(kOtherRoom, 2)));
  Running c(relay_.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return c.watch->taken().size() == 1; }));
  EXPECT_EQ(c.watch->taken()[0], ours);

  // The rooms were queued before the client ran, so they reach it after the
  // connection opened: no subscription at connect, then CLOSE and REQ.
  const auto got = frames(relay_);
  // Stops the test here if frames are missing, as the lines below index into the list.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], Json::parse(R"(["CLOSE","zo6"])"));
  ASSERT_TRUE(got[1].is_array());
  EXPECT_EQ(got[1][0], "REQ");
  EXPECT_EQ(got[1][1], "zo6");
  EXPECT_EQ(testing_support::keys_in_order(got[1][2]), (std::vector<std::string>{"kinds", "#e", "since", "limit"}));
  EXPECT_EQ(got[1][2]["#e"], Json::array({kRoom}));
  EXPECT_EQ(relay_.connections(), 1u);
}

TEST_F(RelayClientIntegration, renews_the_subscription_only_when_the_room_list_changes) {
  Running c(relay_.url(), {kRoom});
  // Waiting for the first CLOSE and REQ fixes the numbering used below: the marker is frame 2, the
  // second list gives frames 3 and 4, the third 5 and 6.
  ASSERT_TRUE(eventually([&] { return relay_.received().size() >= 2; }));
  // The same list again sends nothing: the marker published after it is the next frame.
  c.sender.send(Cmd::set_rooms({kRoom}));
  const Json marker = event_in(kRoom, 9);
  c.sender.send(Cmd::publish(marker));
  ASSERT_TRUE(eventually([&] { return relay_.received().size() >= 3; }));
  EXPECT_EQ(frames(relay_)[2], event_frame(marker));

  c.sender.send(Cmd::set_rooms({kRoom, kOtherRoom}));
  ASSERT_TRUE(eventually([&] { return relay_.received().size() >= 5; }));
  auto got = frames(relay_);
  EXPECT_EQ(got[3], Json::parse(R"(["CLOSE","zo6"])"));
  EXPECT_EQ(got[4][2]["#e"], Json::array({kRoom, kOtherRoom}));

  c.sender.send(Cmd::set_rooms({kOtherRoom}));
  ASSERT_TRUE(eventually([&] { return relay_.received().size() >= 7; }));
  got = frames(relay_);
  EXPECT_EQ(got[5], Json::parse(R"(["CLOSE","zo6"])"));
  EXPECT_EQ(got[6][2]["#e"], Json::array({kOtherRoom}));

  // With no room left nothing is asked for again.
  c.sender.send(Cmd::set_rooms({}));
  // A request that is not sent cannot be waited for. This event follows the empty list through the
  // same channel, so once it arrives, a REQ for that list would have arrived too.
  const Json last = event_in(kRoom, 10);
  c.sender.send(Cmd::publish(last));
  ASSERT_TRUE(eventually([&] { return has_frame(relay_, event_frame(last)); }));
  got = frames(relay_);
  // Two frames for the first list, one marker, two each for the next two lists, then a lone CLOSE
  // and the last event: 2 + 1 + 4 + 2 = 9.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[7], Json::parse(R"(["CLOSE","zo6"])"));
}

TEST_F(RelayClientIntegration, skips_hostile_messages_and_keeps_the_connection) {
  const Json ours = event_in(kRoom, 1);
  relay_.store(as_relay(ours));
  doubles::RelayScript s;
  // The first text holds a valid event for the right room and would be taken if it were shorter;
  // its 200,000 extra characters put it past the size the client reads, yet not past the size it
  // can skip. The others fail by form, depth, subscription or room, or are not events.
  s.before_answer = {
      Json::array({"EVENT", "zo6", event_in(kRoom, 50), std::string(200'000, 'x')}).dump(),
      "not json at all",
      std::string(700, '[') + std::string(700, ']'),
      Json::array({"EVENT", "other", event_in(kRoom, 51)}).dump(),
      Json::array({"EVENT", "zo6"}).dump(),
      Json::array({"EVENT", "zo6", event_in(kOtherRoom, 52)}).dump(),
      R"(["NOTICE","slow down"])",
      R"(["EOSE","zo6"])",
  };
  relay_.script(s);
  Running c(relay_.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return c.watch->taken().size() == 1; }));
  // The relay answered each of the client's messages with the same junk
  // first; the client is still on its first connection and took one event.
  const Json marker = event_in(kRoom, 9);
  // Sent after the junk, so its arrival shows that the client still writes as well as reads.
  c.sender.send(Cmd::publish(marker));
  ASSERT_TRUE(eventually([&] { return has_frame(relay_, event_frame(marker)); }));
  EXPECT_EQ(c.watch->taken(), std::vector<Json>{ours});
  EXPECT_EQ(relay_.connections(), 1u);
  EXPECT_EQ(c.watch->dropped.load(), 0);
}

TEST_F(RelayClientIntegration, a_message_past_the_skipping_limit_drops_the_connection_and_the_client_comes_back) {
  const Json ours = event_in(kRoom, 1);
  relay_.store(as_relay(ours));
  doubles::RelayScript s;
  // Over the limit up to which an oversized message is skipped, so the client has to give up the
  // connection. The text goes out ahead of the stored event, which is why nothing has been taken
  // while this script is on.
  s.before_answer = {std::string(pairing::net::kLargestSkipped + 10, 'x')};
  relay_.script(s);
  Running c(relay_.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return relay_.connections() >= 3; }));
  EXPECT_TRUE(c.watch->taken().empty());
  relay_.script({});
  ASSERT_TRUE(eventually([&] { return c.watch->taken().size() == 1; }));
}

TEST_F(RelayClientIntegration, reconnects_after_the_relay_drops_and_asks_for_its_rooms_again) {
  doubles::RelayScript s;
  s.on_req = doubles::OnReq::Drop;
  relay_.script(s);
  Running c(relay_.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return relay_.connections() >= 3; }));
  const Json ours = event_in(kRoom, 1);
  // Stored before the script is cleared, so the first request that gets an answer already finds
  // the event.
  relay_.store(as_relay(ours));
  relay_.script({});
  ASSERT_TRUE(eventually([&] { return !c.watch->taken().empty(); }));
  EXPECT_EQ(c.watch->taken()[0], ours);
  // Every new connection asked at once for the rooms it already had.
  std::size_t requests = 0;
  // Texts that did not parse are strings here, and indexing one would throw.
  for (const auto& f : frames(relay_))
    if (f.is_array() && f[0] == "REQ") ++requests;
  // Two connections dropped on their request and a later one that was answered make at least
  // three.
  EXPECT_GE(requests, 3u);
}

TEST_F(RelayClientIntegration, publishes_wait_in_the_outbox_and_the_newest_hundred_go_out_oldest_first) {
  doubles::RelayScript s;
  // The handshake never finishes within the client's connect limit, so nothing can be sent and
  // every publish has to wait.
  s.handshake_delay = std::chrono::hours(1);
  relay_.script(s);
  Running c(relay_.url(), {kRoom});
  std::vector<Json> published;
  // One more than the outbox holds, so exactly the first event has to fall out.
  for (int i = 0; i < 101; ++i) {
    published.push_back(event_in(kRoom, 100 + i));
    c.sender.send(Cmd::publish(published.back()));
  }
  // Two more refused connects: the second began after the first had failed,
  // which had put every publish above into the outbox.
  const std::size_t seen = relay_.connections();
  ASSERT_TRUE(eventually([&] { return relay_.connections() >= seen + 2; }));
  relay_.script({});
  // The newest event goes out last, so once it is here the others are too.
  ASSERT_TRUE(eventually([&] { return has_frame(relay_, event_frame(published.back())); }));
  const auto got = frames(relay_);
  // One REQ and 100 events. There is no CLOSE, because the client already knew its rooms when the
  // connection opened.
  ASSERT_EQ(got.size(), 101u);
  EXPECT_EQ(got[0][0], "REQ");
  // Both sides use i + 1 for different reasons: frame 0 is the request, and event 0 was pushed out
  // of the outbox. Frame 1 is therefore event 1, and frame 100 is event 100.
  for (std::size_t i = 0; i < 100; ++i)
    EXPECT_EQ(got[i + 1], event_frame(published[i + 1])) << i;
}

TEST_F(RelayClientIntegration, gives_up_on_a_relay_that_stops_reading_and_comes_back) {
  doubles::RelayScript s;
  s.never_read = true;
  relay_.script(s);
  ClientTiming t = quick();
  t.write = std::chrono::milliseconds(300);
  Running c(relay_.url(), {kRoom}, t);
  // The connection must exist before the script is cleared, or the client would meet a relay that
  // reads and never get stuck.
  ASSERT_TRUE(eventually([&] { return c.watch->connected.load() >= 1; }));
  // The connection made keeps its script; the next one reads again.
  relay_.script({});
  // Enough to fill both sides' buffers, so a write can no longer finish.
  for (int i = 0; i < 300; ++i) {
    Json big = event_in(kRoom, 200 + i);
    // 300 events of 30,000 characters come to about 9 MB.
    big["content"] = std::string(30'000, 'y');
    // Sending succeeds while the client lives, even though its write to the relay is stuck.
    ASSERT_TRUE(c.sender.send(Cmd::publish(big)));
  }
  ASSERT_TRUE(eventually([&] { return c.watch->dropped.load() >= 1; }));
  ASSERT_TRUE(eventually([&] { return c.watch->connected.load() >= 2; }));
  const Json marker = event_in(kRoom, 9);
  c.sender.send(Cmd::publish(marker));
  ASSERT_TRUE(eventually([&] { return has_frame(relay_, event_frame(marker)); }));
}

TEST_F(RelayClientIntegration, pings_an_idle_relay_and_keeps_the_connection) {
  ClientTiming t = quick();
  t.idle = std::chrono::milliseconds(400);
  Running c(relay_.url(), {kRoom}, t);
  // Three pings on one connection without a drop show that silence alone does not make the client
  // leave.
  ASSERT_TRUE(eventually([&] { return relay_.pings() >= 3; }));
  EXPECT_EQ(relay_.connections(), 1u);
  EXPECT_EQ(c.watch->dropped.load(), 0);
}

TEST_F(RelayClientIntegration, a_relay_that_never_answers_is_given_up_and_does_not_hold_another) {
  doubles::RelayDouble good{true};
  // Both authorities trusted at once.
  testing_support::TempDir dir;
  // PEM certificates can be joined end to end in one file. Each double has its own authority, and
  // the variable names a single file, so both clients need this joint one.
  testing_support::write_file(dir / "cas.pem", testing_support::read_file(relay_.ca_file()) +
                                                   testing_support::read_file(good.ca_file()));
  EnvGuard both{"SABLEWICK_EXTRA_CA", (dir / "cas.pem").string()};
  doubles::RelayScript s;
  s.handshake_delay = std::chrono::hours(1);
  relay_.script(s);
  const Json ours = event_in(kRoom, 1);
  good.store(as_relay(ours));
  Running silent(relay_.url(), {kRoom});
  Running fine(good.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return fine.watch->taken().size() == 1; }));
  // Connects are counted although no handshake completes, so three of them mean the client gave up
  // twice and tried again.
  ASSERT_TRUE(eventually([&] { return relay_.connections() >= 3; }));
  EXPECT_EQ(silent.watch->connected.load(), 0);
}

TEST_F(RelayClientIntegration, ends_when_its_channel_closes) {
  auto c = std::make_unique<Running>(relay_.url(), std::vector<std::string>{kRoom});
  ASSERT_TRUE(eventually([&] { return relay_.received().size() >= 2; }));
  // A share of its own, since the Running is destroyed on the next line and the drop is only
  // counted afterwards.
  auto watch = c->watch;
  c.reset();
  ASSERT_TRUE(eventually([&] { return relay_.open_connections() == 0; }));
  // Ending on purpose is reported through the same hook as a lost connection, and just once.
  ASSERT_TRUE(eventually([&] { return watch->dropped.load() == 1; }));
  EXPECT_EQ(relay_.connections(), 1u);
}

TEST_F(RelayClientIntegration, a_plain_relay_without_tls_is_reached_too) {
  // Built without the flag the fixture passes, so this relay speaks plain WebSocket, although the
  // variable for the extra authority is still set.
  doubles::RelayDouble plain;
  const Json ours = event_in(kRoom, 1);
  plain.store(as_relay(ours));
  Running c(plain.url(), {kRoom});
  ASSERT_TRUE(eventually([&] { return c.watch->taken().size() == 1; }));
}

}  // namespace
}  // namespace pairing_relay_client_test
