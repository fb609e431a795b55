// The relay over a real WebSocket through the phone server on loopback:
// nostr-tools as the client for the conversation (publishing, subscriptions,
// fan-out, the connection cap), and a small Beast client where the test
// needs to hold the clock or the frames themselves (idle places, a frame far
// past the limit, a client that stops reading).

#include "server/relay_socket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "server/relay_session.h"
#include "server/server_state.h"
#include "serving.h"
#include "shell/rt.h"
#include "shop/shopkey.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace relay_socket_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using testing_support::TempDir;

// Waits for a condition the server reaches on its own threads; the bound
// only keeps a broken build from hanging the run.
template <class Fn>
bool eventually(Fn done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The phone server itself (its serve task and its own router, gates
// included) on a free loopback port; "/api/relay" reaches the transport
// through it. Shutting the listener at the end ends the serve task.
class TestRelay {
 public:
  TestRelay() : served_(server::build_phone_router(state_)) {}
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::string address() const { return "127.0.0.1"; }
  std::uint16_t port() const { return served_.port(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/api/relay"; }

 private:
  server::ServerState state_;
  serving::Serving served_;
};

// A relay of its own for each test (store, queue, live channel, counts and
// places), so no test sees another's events or connections.
struct RelaySocket : ::testing::Test {
  TempDir home;
  relay::Store store{[this] { return home / "relay-events.json"; }};
  relay::Ephemeral queue;
  relay::Live live_channel;
  relay::PeerCounts peers;
  std::atomic<int> open{0};
  TestRelay relay;
  const std::int64_t now = static_cast<std::int64_t>(server::now_unix());

  RelaySocket() { use(nullptr); }
  ~RelaySocket() override {
    // Connections still closing use this test's relay until they let go of their place.
    EXPECT_TRUE(eventually([this] { return open.load() == 0; }));
    relay::set_socket_setup({});
  }
  void use(std::function<relay::Clock::time_point()> clock, std::chrono::milliseconds idle_check = std::chrono::seconds(1)) {
    relay::set_socket_setup({{&store, &queue, &live_channel, &peers, &open}, std::move(clock), idle_check});
  }

  Json talk(const Json& steps) { return oracle::run("relay_client.mjs", {{"url", relay.url()}, {"steps", steps}}); }

  // A note about Ravencoin that the relay keeps, signed by nostr-tools.
  Json note(const std::string& as, const std::string& sk, const std::string& content, Json tags = Json::array(),
            std::int64_t kind = 1, std::int64_t age = 0) const {
    return {{"do", "publish"},
            {"as", as},
            {"sign", {{"sk", sk}, {"kind", kind}, {"tags", std::move(tags)}, {"content", content}, {"created_at", now - age}}}};
  }
};

const std::string kAlice = "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a";
const std::string kBob = "3b1d47e7c8b84d9e1b5b5e1f3f6c0d9a8e4c2b1a0f9e8d7c6b5a493827161504";
const std::string kCarol = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

Json step(const char* what, const char* as) {
  return {{"do", what}, {"as", as}};
}
Json subscribe(const char* as, const char* id, Json filter) {
  return {{"do", "subscribe"}, {"as", as}, {"id", id}, {"filters", Json::array({std::move(filter)})}};
}
Json live(const char* as, const char* id, int count) {
  return {{"do", "live"}, {"as", as}, {"id", id}, {"count", count}};
}

std::vector<std::string> ids_of(const Json& events) {
  std::vector<std::string> out;
  for (const Json& e : events)
    out.push_back(e.at("id").get<std::string>());
  return out;
}

// --- publishing -------------------------------------------------------------

TEST_F(RelaySocket, answers_each_publish_with_the_stores_own_words) {
  const Json first = talk(Json::array({step("connect", "a"), note("a", kAlice, "rvn to the moon")}));
  const Json saved = first["results"][1]["event"];
  ASSERT_EQ(first["results"][1]["ok"], true) << first.dump();

  Json forged = saved;
  std::string sig = forged["sig"];
  sig[10] = sig[10] == '0' ? '1' : '0';
  forged["sig"] = sig;
  const std::string long_text = "rvn " + std::string(40000, 'x');

  const Json out = talk(Json::array({step("connect", "a"),
                                     {{"do", "publish"}, {"as", "a"}, {"event", saved}},
                                     {{"do", "publish"}, {"as", "a"}, {"event", forged}},
                                     note("a", kAlice, long_text),
                                     note("a", kAlice, "rvn reaction", Json::array(), 7)}));
  const Json& r = out["results"];
  EXPECT_EQ(r[1]["ok"], true);
  EXPECT_EQ(r[1]["reason"], "이미 있습니다");
  EXPECT_EQ(r[2]["ok"], false);
  EXPECT_EQ(r[2]["reason"], "invalid: 서명이 맞지 않습니다");
  EXPECT_EQ(r[3]["ok"], false);
  // The size counted is the event's compact JSON as received.
  const std::size_t bytes = r[3]["event"].dump().size();
  EXPECT_EQ(r[3]["reason"], "글이 너무 큽니다(" + std::to_string(bytes) + "바이트)");
  EXPECT_EQ(r[4]["ok"], false);
  EXPECT_EQ(r[4]["reason"], "이 릴레이는 가게 글만 받습니다");
}

TEST_F(RelaySocket, refuses_the_201st_event_of_an_address_even_over_a_new_connection) {
  Json steps = Json::array({step("connect", "a")});
  for (int i = 0; i < 150; ++i)
    steps.push_back(note("a", kAlice, "rvn " + std::to_string(i)));
  steps.push_back(step("close", "a"));
  steps.push_back(step("connect", "b"));
  for (int i = 150; i < 201; ++i)
    steps.push_back(note("b", kAlice, "rvn " + std::to_string(i)));
  const Json out = talk(steps);
  const Json& r = out["results"];
  for (int i = 1; i <= 150; ++i)
    ASSERT_EQ(r[i]["ok"], true) << i << ": " << r[i].dump();
  for (int i = 153; i < 153 + 50; ++i)
    ASSERT_EQ(r[i]["ok"], true) << i << ": " << r[i].dump();
  EXPECT_EQ(r[203]["ok"], false);
  EXPECT_EQ(r[203]["reason"], "rate-limited: 한 번에 너무 많습니다");
}

// --- subscriptions ------------------------------------------------------------

TEST_F(RelaySocket, answers_each_filter_with_stored_events_newest_first_then_eose) {
  // Five stored events: three notes of Alice (one tagged), a room of Bob, a note of Bob.
  const Json tagged = Json::array({Json::array({"t", "zulto"})});
  const Json stored = talk(Json::array({step("connect", "a"), note("a", kAlice, "rvn one", Json::array(), 1, 50),
                                        note("a", kAlice, "rvn two", tagged, 1, 40),
                                        note("a", kAlice, "rvn three", Json::array(), 1, 30),
                                        note("a", kBob, "a room", Json::array(), 40, 20),
                                        note("a", kBob, "rvn four", tagged, 1, 10)}));
  std::vector<Json> e;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(stored["results"][i]["ok"], true) << stored.dump();
    e.push_back(stored["results"][i]["event"]);
  }
  const std::string alice = e[0]["pubkey"];
  const std::string bob = e[3]["pubkey"];

  struct Case {
    const char* name;
    Json filter;
    std::vector<Json> want;
  };
  const std::vector<Case> cases = {
      {"kinds", {{"kinds", Json::array({40})}}, {e[3]}},
      {"authors", {{"authors", Json::array({bob})}}, {e[4], e[3]}},
      {"authors_prefix", {{"authors", Json::array({alice.substr(0, 8)})}}, {}},
      {"ids", {{"ids", Json::array({e[1]["id"], e[2]["id"]})}}, {e[2], e[1]}},
      {"tags", {{"#t", Json::array({"zulto"})}}, {e[4], e[1]}},
      {"limit", {{"authors", Json::array({alice})}, {"limit", 2}}, {e[2], e[1]}},
      {"together", {{"kinds", Json::array({1})}, {"authors", Json::array({alice})}, {"#t", Json::array({"zulto"})}}, {e[1]}},
  };
  Json steps = Json::array({step("connect", "a")});
  for (const Case& c : cases)
    steps.push_back(subscribe("a", c.name, c.filter));
  const Json out = talk(steps);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(ids_of(out["results"][i + 1]["events"]), ids_of(cases[i].want));
  }
  // On the wire each answer is its events, each exactly as stored, then its EOSE.
  std::vector<Json> wire;
  for (const Json& f : out["frames"]["a"])
    wire.push_back(Json::parse(f.get<std::string>()));
  std::size_t at = 0;
  for (const Case& c : cases) {
    for (const Json& want : c.want) {
      ASSERT_LT(at, wire.size());
      EXPECT_EQ(wire[at], Json::array({"EVENT", c.name, want}));
      EXPECT_EQ(wire[at][2].dump(), want.dump());  // member order too
      ++at;
    }
    ASSERT_LT(at, wire.size());
    EXPECT_EQ(wire[at++], Json::array({"EOSE", c.name}));
  }
  EXPECT_EQ(at, wire.size());
}

TEST_F(RelaySocket, sends_new_events_live_to_every_matching_subscription_until_it_is_closed) {
  const Json out = talk(Json::array({
      step("connect", "a"),
      step("connect", "b"),
      subscribe("a", "notes", {{"kinds", Json::array({1})}}),
      subscribe("a", "rooms", {{"kinds", Json::array({40})}}),
      subscribe("b", "all", {{"kinds", Json::array({1, 40})}}),
      // The sender's own subscriptions get its event too.
      note("a", kCarol, "rvn live one"),
      live("a", "notes", 1),
      live("b", "all", 1),
      // Sent again it is a duplicate and goes to no one.
      note("a", kCarol, "rvn live one"),
      {{"do", "unsubscribe"}, {"as", "a"}, {"id", "notes"}},
      // Answered only once the CLOSE before it on the same connection is done.
      subscribe("a", "sync", {{"ids", Json::array({"00"})}}),
      note("b", kCarol, "rvn live two"),
      note("b", kCarol, "a room", Json::array(), 40),
      live("a", "rooms", 1),
      live("b", "all", 3),
  }));
  const Json& r = out["results"];
  EXPECT_EQ(r[8]["reason"], "이미 있습니다");
  EXPECT_EQ(ids_of(out["live"]["a"]["notes"]), ids_of(Json::array({r[5]["event"]})));
  EXPECT_EQ(ids_of(out["live"]["a"]["rooms"]), ids_of(Json::array({r[12]["event"]})));
  EXPECT_EQ(ids_of(out["live"]["b"]["all"]), ids_of(Json::array({r[5]["event"], r[11]["event"], r[12]["event"]})));
  // After CLOSE not a single frame for "notes": the room reached "rooms"
  // after the second note would have reached "notes".
  int for_notes = 0;
  for (const Json& f : out["frames"]["a"])
    for_notes += Json::parse(f.get<std::string>())[1] == "notes";
  EXPECT_EQ(for_notes, 2);  // its EOSE and the first live note
}

// --- connections ----------------------------------------------------------------

TEST(RelayOrigin, counts_tunnel_visitors_apart_and_judges_outside_as_the_gate_does) {
  struct Case {
    std::string peer;
    std::vector<server::Header> headers;
    std::string key;
    bool outside;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {{"Host", "127.0.0.1:8790"}}, "127.0.0.1", false},  // the desk's own client
      {"192.168.0.20", {{"Host", "192.168.0.5:8790"}}, "192.168.0.20", false},
      {"127.0.0.1", {{"Host", "shop-x.trycloudflare.com"}, {"CF-Connecting-IP", "198.51.100.7"}},
       "via-tunnel 198.51.100.7", true},
      {"127.0.0.1", {{"Host", "shop-x.trycloudflare.com"}}, "via-tunnel ", true},
      {"127.0.0.1", {{"Host", "shop-x.trycloudflare.com"}, {"CF-Connecting-IP", "a\x01b"}}, "via-tunnel ", true},
      // Straight from a public address the header proves nothing: the socket counts.
      {"203.0.113.5", {{"Host", "192.168.0.5:8790"}, {"CF-Connecting-IP", "198.51.100.7"}}, "203.0.113.5", true},
  };
  for (const Case& c : cases) {
    server::Request upgrade;
    upgrade.method = "GET";
    upgrade.target = "/api/relay";
    upgrade.headers = c.headers;
    upgrade.peer = server::Peer{c.peer, 40000};
    const relay::Origin origin = relay::origin_of(upgrade);
    EXPECT_EQ(origin.key, c.key) << c.peer;
    EXPECT_EQ(origin.outside, c.outside) << c.peer;
  }
}

TEST_F(RelaySocket, refuses_the_65th_connection_with_the_notice_and_a_bare_close_then_admits_again) {
  ASSERT_TRUE(eventually([this] { return open.load() == 0; }));
  const Json out = talk(Json::array({{{"do", "connect_many"}, {"prefix", "c"}, {"count", 64}},
                                     step("connect", "late"),
                                     step("closed", "late"),
                                     subscribe("c1", "still", {{"kinds", Json::array({1})}}),
                                     step("close", "c0"),
                                     step("admitted", "next")}));
  const Json& r = out["results"];
  EXPECT_EQ(r[2]["code"], 1005) << "a close frame without a code";
  EXPECT_EQ(out["frames"]["late"], Json::array({R"(["NOTICE","지금 연결이 너무 많습니다. 잠시 뒤에 다시 붙어 주세요."])"}));
  EXPECT_EQ(out["notices"]["late"], Json::array({"지금 연결이 너무 많습니다. 잠시 뒤에 다시 붙어 주세요."}));
  EXPECT_FALSE(r[3].contains("closed")) << "the 64 admitted ones are untouched";
  EXPECT_GE(r[5]["tries"].get<int>(), 1);
  EXPECT_TRUE(eventually([this] { return open.load() == 0; })) << "every place comes back";
}

TEST_F(RelaySocket, answers_a_frame_past_the_limit_with_a_notice_and_keeps_the_connection) {
  // A REQ of exactly the limit is handled; one byte more is not.
  const std::string head = R"(["REQ","big",{"kinds":[1],"x":")";
  const std::string tail = R"("}])";
  const std::string at_limit = head + std::string(relay::kMaxFrameBytes - head.size() - tail.size(), 'a') + tail;
  const std::string over = head + std::string(relay::kMaxFrameBytes + 1 - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), 262144u);
  const Json out = talk(Json::array({step("connect", "a"),
                                     {{"do", "send"}, {"as", "a"}, {"text", over}},
                                     {{"do", "send"}, {"as", "a"}, {"text", at_limit}},
                                     {{"do", "frames"}, {"as", "a"}, {"count", 2}},
                                     subscribe("a", "after", {{"kinds", Json::array({1})}})}));
  EXPECT_EQ(out["frames"]["a"][0], R"(["NOTICE","글이 너무 큽니다"])");
  EXPECT_EQ(out["frames"]["a"][1], R"(["EOSE","big"])");
  EXPECT_EQ(out["notices"]["a"], Json::array({"글이 너무 큽니다"}));
  EXPECT_FALSE(out["results"][4].contains("closed"));
}

// A WebSocket client on its own small loop, for frames nostr-tools will not
// send; every step gives up after a minute so a fault fails instead of hanging.
class Client {
 public:
  Client(const std::string& address, std::uint16_t port) {
    error_code ec;
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(60));
    beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(asio::ip::make_address(address), port),
                                               [&](error_code e) { ec = e; });
    run();
    if (ec) throw std::runtime_error("connect: " + ec.message());
    beast::get_lowest_layer(ws_).expires_never();
    ws_.async_handshake(address, "/api/relay", [&](error_code e) { ec = e; });
    run();
    if (ec) throw std::runtime_error("handshake: " + ec.message());
    ws_.text(true);
  }

  void send(const std::string& text) {
    error_code ec;
    ws_.async_write(asio::buffer(text), [&](error_code e, std::size_t) { ec = e; });
    run();
    if (ec) throw std::runtime_error("send: " + ec.message());
  }

  // One text message sent as many frames, so this side never holds it whole.
  void send_in_pieces(std::size_t bytes, char fill) {
    const std::string piece(65536, fill);
    std::size_t left = bytes;
    while (left > 0) {
      const std::size_t n = std::min(left, piece.size());
      left -= n;
      error_code ec;
      ws_.async_write_some(left == 0, asio::buffer(piece.data(), n), [&](error_code e, std::size_t) { ec = e; });
      run();
      if (ec) throw std::runtime_error("send: " + ec.message());
    }
  }

  // One message in frames of `piece` bytes, text or binary.
  void send_split(const std::string& data, std::size_t piece, bool text) {
    ws_.text(text);
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(piece, data.size() - at);
      error_code ec;
      ws_.async_write_some(at + n == data.size(), asio::buffer(data.data() + at, n), [&](error_code e, std::size_t) { ec = e; });
      run();
      if (ec) throw std::runtime_error("send: " + ec.message());
      at += n;
    } while (at < data.size());
    ws_.text(true);
  }

  void ping() {
    error_code ec;
    ws_.async_ping({}, [&](error_code e) { ec = e; });
    run();
    if (ec) throw std::runtime_error("ping: " + ec.message());
  }

  // The next text message, or nothing when the server closed the connection.
  std::optional<std::string> read() {
    start_read();
    run_until([this] { return read_done_; });
    reading_ = false;
    if (read_ec_ == websocket::error::closed) return std::nullopt;
    if (read_ec_) throw std::runtime_error("read: " + read_ec_.message());
    std::string text = beast::buffers_to_string(read_buffer_.data());
    read_buffer_.clear();
    return text;
  }

  std::uint16_t close_code() const { return ws_.reason().code; }

  // Reads until the connection ends; whether it ended with a close frame.
  bool read_to_end() {
    for (;;) {
      start_read();
      run_until([this] { return read_done_; });
      reading_ = false;
      read_buffer_.clear();
      if (read_ec_) return read_ec_ == websocket::error::closed;
    }
  }

  // Pings and waits for the pong, which the server sends only once it has
  // taken the ping in. A read stays pending for the next read().
  void ping_until_pong() {
    bool pong = false;
    bool sent = false;
    error_code ec;
    ws_.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });
    ws_.async_ping({}, [&](error_code e) {
      ec = e;
      sent = true;
    });
    start_read();  // control frames are seen only while a read runs
    run_until([&] { return (sent && pong) || read_done_; });
    ws_.control_callback();
    if (ec || !pong) throw std::runtime_error("no pong");
  }

 private:
  void run() {
    io_.restart();
    if (io_.run_for(std::chrono::seconds(60)) == 0 || !io_.stopped()) throw std::runtime_error("no answer within a minute");
  }

  template <class Done>
  void run_until(Done done) {
    io_.restart();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done())
      if (io_.run_one_until(give_up) == 0) throw std::runtime_error("no answer within a minute");
  }

  void start_read() {
    if (reading_) return;
    reading_ = true;
    read_done_ = false;
    ws_.async_read(read_buffer_, [this](error_code e, std::size_t) {
      read_ec_ = e;
      read_done_ = true;
    });
  }

  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer read_buffer_;
  error_code read_ec_;
  bool reading_ = false;
  bool read_done_ = false;
};

// A connection counts from the moment its handshake is answered: otherwise a
// client that saw all 64 of its own open could have its next one let in
// ahead of one of them, which the server would then turn away.
TEST_F(RelaySocket, counts_a_connection_once_its_handshake_is_answered) {
  ASSERT_TRUE(eventually([this] { return open.load() == 0; }));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 1; i <= 64; ++i) {
    clients.push_back(std::make_unique<Client>(relay.address(), relay.port()));
    ASSERT_EQ(open.load(), i) << "connection " << i << " open before its place was taken";
  }
  Client late(relay.address(), relay.port());
  EXPECT_EQ(late.read(), R"(["NOTICE","지금 연결이 너무 많습니다. 잠시 뒤에 다시 붙어 주세요."])");
  EXPECT_FALSE(late.read().has_value());
  clients.clear();
  EXPECT_TRUE(eventually([this] { return open.load() == 0; }));
}

TEST_F(RelaySocket, closes_a_silent_connection_after_a_minute_and_a_listener_after_half_an_hour) {
  auto shift = std::make_shared<std::atomic<std::int64_t>>(0);
  use([shift] { return relay::Clock::now() + std::chrono::seconds(shift->load()); }, std::chrono::milliseconds(20));
  Client silent(relay.address(), relay.port());
  Client pinger(relay.address(), relay.port());
  Client listener(relay.address(), relay.port());
  listener.send(R"(["REQ","s",{"kinds":[1]}])");
  ASSERT_EQ(listener.read(), R"(["EOSE","s"])");
  ASSERT_TRUE(eventually([this] { return open.load() == 3; }));

  shift->store(30);
  pinger.ping_until_pong();  // a ping is a sign of life as much as a message
  shift->store(61);
  EXPECT_EQ(silent.read(), std::nullopt);
  EXPECT_EQ(silent.close_code(), 1000);
  // The pinger's own check has had time to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pinger.send(R"(["REQ","p",{"kinds":[1]}])");
  EXPECT_EQ(pinger.read(), R"(["EOSE","p"])") << "the ping kept it";
  listener.send(R"(["REQ","t",{"kinds":[1]}])");
  EXPECT_EQ(listener.read(), R"(["EOSE","t"])") << "a listener keeps its place past the minute";

  shift->store(61 + 1800);
  EXPECT_EQ(listener.read(), std::nullopt);
  EXPECT_EQ(pinger.read(), std::nullopt);
  EXPECT_TRUE(eventually([this] { return open.load() == 0; }));
}

// Any mix of text, binary and ping frames, whole or in pieces, of any size
// around the limit: text up to the limit is handled, longer text answered
// with the notice, the rest passed over, and the connection stays usable.
RC_GTEST_FIXTURE_PROP(RelaySocket, answers_any_mix_of_frames_in_order, ()) {
  Client client(relay.address(), relay.port());
  const int count = *rc::gen::inRange(1, 6);
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) {
    const int kind = *rc::gen::inRange(0, 4);
    if (kind == 3) {
      client.ping();
      continue;
    }
    const std::size_t size = *rc::gen::oneOf(rc::gen::inRange<std::size_t>(40, 4000),
                                              rc::gen::inRange<std::size_t>(relay::kMaxFrameBytes - 40, relay::kMaxFrameBytes + 40),
                                              rc::gen::inRange<std::size_t>(relay::kMaxFrameBytes + 40, 2 * relay::kMaxFrameBytes));
    const std::size_t piece = *rc::gen::oneOf(rc::gen::just(size), rc::gen::inRange<std::size_t>(1000, 100000));
    const std::string id = "p" + std::to_string(i);
    const std::string head = R"(["REQ",")" + id + R"(",{"x":")";
    const std::string tail = R"("}])";
    const std::string message = head + std::string(size - head.size() - tail.size(), 'a') + tail;
    const bool text = kind != 2;
    client.send_split(message, piece, text);
    if (text) expected.push_back(size <= relay::kMaxFrameBytes ? R"(["EOSE",")" + id + R"("])" : R"(["NOTICE","글이 너무 큽니다"])");
  }
  client.send(R"(["REQ","end",{"kinds":[1]}])");
  expected.push_back(R"(["EOSE","end"])");
  std::vector<std::string> got;
  while (got.size() < expected.size()) {
    const auto frame = client.read();
    RC_ASSERT(frame.has_value());
    got.push_back(*frame);
  }
  RC_ASSERT(got == expected);
}

TEST_F(RelaySocket, drops_a_subscriber_that_stopped_reading_and_keeps_serving_the_others) {
  Client stalled(relay.address(), relay.port());
  Client listener(relay.address(), relay.port());
  Client author(relay.address(), relay.port());
  // Sixteen subscriptions make every event sixteen frames for the stalled one.
  for (int i = 0; i < 16; ++i)
    stalled.send(R"(["REQ","s)" + std::to_string(i) + R"(",{"kinds":[1]}])");
  listener.send(R"(["REQ","l",{"kinds":[1]}])");
  ASSERT_EQ(listener.read(), R"(["EOSE","l"])");
  ASSERT_TRUE(eventually([this] { return open.load() == 3; }));

  std::array<std::uint8_t, 32> key{};
  key[31] = 7;
  const std::string filler(30000, '.');
  for (int i = 0; i < 200; ++i) {
    auto event = shopkey::sign_with(key, 1, Json::array(), "rvn " + std::to_string(i) + filler, now);
    ASSERT_TRUE(event.has_value());
    author.send(Json::array({"EVENT", *event}).dump());
    ASSERT_EQ(author.read(), Json::array({"OK", (*event)["id"], true, ""}).dump());
    const auto got = listener.read();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(Json::parse(*got), Json::array({"EVENT", "l", *event})) << i;
  }
  EXPECT_TRUE(eventually([this] { return open.load() == 2; })) << "the stalled one gave its place back";
  EXPECT_FALSE(stalled.read_to_end()) << "dropped, not closed in order";
}

// Answers queued together leave together; each frame must still arrive
// whole and in its place, with live events slipping in between answers.
TEST_F(RelaySocket, delivers_every_frame_whole_and_in_order_under_a_burst) {
  std::array<std::uint8_t, 32> key{};
  key[31] = 9;
  std::vector<Json> saved;
  for (int i = 0; i < 150; ++i) {
    // Sizes from a few bytes to 20 kB; every three share a time.
    const std::string content = "rvn " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 977 % 20000), 'x');
    auto event = shopkey::sign_with(key, 1, Json::array({Json::array({"t", "old"})}), content, now - 1000 + i / 3);
    ASSERT_TRUE(event.has_value());
    ASSERT_EQ(store.store(*event, now), (relay::Outcome{true, ""}));
    saved.push_back(*event);
  }
  std::vector<Json> newest_first = saved;
  std::ranges::stable_sort(newest_first, [](const Json& a, const Json& b) {
    return a["created_at"].get<std::int64_t>() > b["created_at"].get<std::int64_t>();
  });

  Client reader(relay.address(), relay.port());
  Client author(relay.address(), relay.port());
  reader.send(R"(["REQ","live",{"#t":["burst"]}])");
  ASSERT_EQ(reader.read(), R"(["EOSE","live"])");
  constexpr int kAsks = 8;
  for (int q = 0; q < kAsks; ++q)
    reader.send(R"(["REQ","q)" + std::to_string(q) + R"(",{"#t":["old"],"limit":500}])");
  std::vector<Json> published;
  key[31] = 10;
  for (int i = 0; i < 20; ++i) {
    auto event = shopkey::sign_with(key, 1, Json::array({Json::array({"t", "burst"})}), "rvn live " + std::to_string(i), now);
    ASSERT_TRUE(event.has_value());
    author.send(Json::array({"EVENT", *event}).dump());
    ASSERT_EQ(author.read(), Json::array({"OK", (*event)["id"], true, ""}).dump());
    published.push_back(*event);
  }

  std::vector<std::vector<Json>> answers(kAsks);
  std::vector<Json> live;
  int ended = 0;
  int next_answer = 0;  // the REQs are answered in the order they were sent
  while (ended < kAsks || live.size() < published.size()) {
    const auto text = reader.read();
    ASSERT_TRUE(text.has_value()) << "closed after " << ended << " answers";
    const Json message = Json::parse(*text, nullptr, false);
    ASSERT_FALSE(message.is_discarded()) << "a broken frame: " << text->substr(0, 80);
    ASSERT_TRUE(message.is_array() && message.size() >= 2 && message[1].is_string()) << *text;
    const std::string sub = message[1].get<std::string>();
    if (sub == "live") {
      ASSERT_EQ(message.size(), 3u);
      live.push_back(message[2]);
      continue;
    }
    ASSERT_EQ(sub, "q" + std::to_string(next_answer)) << "an answer out of turn";
    if (message[0] == "EOSE") {
      ++ended;
      ++next_answer;
    } else {
      ASSERT_EQ(message[0], "EVENT");
      answers[static_cast<std::size_t>(next_answer)].push_back(message[2]);
    }
  }
  for (int q = 0; q < kAsks; ++q)
    EXPECT_EQ(answers[static_cast<std::size_t>(q)], newest_first) << "answer q" << q;
  EXPECT_EQ(live, published);
}

}  // namespace
}  // namespace relay_socket_test

// Present when the address sanitizer's runtime is linked in; it keeps the
// heap itself and malloc's own figures then stay empty.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace relay_socket_test {
namespace {

// The bytes this process has allocated and not yet freed.
std::size_t heap_in_use() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The most heap in use seen while it runs.
class HeapWatch {
 public:
  HeapWatch() : base_(heap_in_use()), most_(base_), thread_([this] {
    while (!stop_.load()) {
      most_.store(std::max(most_.load(), heap_in_use()));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }) {}
  ~HeapWatch() { finish(); }
  // The largest growth over the start.
  std::size_t finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return most_.load() > base_ ? most_.load() - base_ : 0;
  }

 private:
  std::size_t base_;
  std::atomic<std::size_t> most_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(RelaySocket, skips_a_huge_text_frame_without_holding_it) {
  Client client(relay.address(), relay.port());
  constexpr std::size_t kHuge = std::size_t{32} << 20;
  HeapWatch watch;
  client.send_in_pieces(kHuge, 'a');
  EXPECT_EQ(client.read(), R"(["NOTICE","글이 너무 큽니다"])");
  EXPECT_LT(watch.finish(), kHuge / 4) << "the server held much of the message";

  client.send(R"(["REQ","after",{"kinds":[1]}])");
  EXPECT_EQ(client.read(), R"(["EOSE","after"])");
}

}  // namespace
}  // namespace relay_socket_test
