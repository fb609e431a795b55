// Pairing's network side: the rooms the desk listens on, the routes it
// announces, which relays it runs, and events over real sockets: the phone
// server's own relay and two relay doubles over TLS, a phone played with the
// protocol's own functions, and relays that flood.

#include "pairing/net.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "common/json.h"
#include "desk_phone.h"
#include "doubles/relay_double.h"
#include "server/phone_router.h"
#include "server/relay_store.h"
#include "server/server_state.h"
#include "server/serving.h"
#include "support/testing.h"

namespace pairing_net_test {
namespace {

namespace net = pairing::net;
namespace desk = pairing::desk;
namespace proto = pairing::proto;
using desk_testing::Phone;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Polls for work that finishes in the background. The condition is tried at once and then about
// every 10 ms, and the wait gives up after 60 seconds, so a passing test waits little longer than
// the work takes. The steady clock keeps the limit unaffected by changes to the system time.
template <class Fn>
bool eventually(Fn done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

const std::string kRoomA(64, 'a');
const std::string kRoomB(64, 'b');
const std::string kRoomC(64, 'c');

// A desk of its own in a temporary app folder, and the process's pairing
// state forgotten before and after.
struct PairingNetDesk : ::testing::Test {
  TempDir home;
  // Declared after home because members are initialised in order and this one reads home's path.
  EnvGuard home_env{"ZULTO_VEZAV_HOME", home.path().string()};
  // Shared with the pairing code through set_backend(), so a test can script its answers and read
  // its counts while the desk is using it.
  std::shared_ptr<desk_testing::FakeBackend> backend = std::make_shared<desk_testing::FakeBackend>();

  // Forgets earlier state first, then sets the short times before a test can start anything. With
  // a 50 ms period, waiting for 13 cycles takes well under a second.
  PairingNetDesk() {
    net::test_seam::reset();
    net::test_seam::Tuning t;
    t.period = std::chrono::milliseconds(50);
    t.client.connect = std::chrono::milliseconds(500);
    t.client.backoff_first = std::chrono::milliseconds(20);
    t.client.backoff_max = std::chrono::milliseconds(100);
    net::test_seam::tune(t);
    net::test_seam::set_backend(backend);
  }
  // The body runs before the members are destroyed, so the temporary folder and its environment
  // variable still exist during the reset. Backend and tuning go back to their defaults for the
  // next test.
  ~PairingNetDesk() override {
    net::test_seam::reset();
    net::test_seam::set_backend(nullptr);
    net::test_seam::tune({});
  }

  // Opens the process's desk and pairs the phone with it; the code is withdrawn.
  void pair(Phone& phone, bool public_backup) {
    // One time serves the code, the hello and the approval, so the pairing does not depend on how
    // long the steps take.
    const std::int64_t now = net::clock_ms();
    // The alias is declared at the end of the class; a member function's body may use it because
    // it is compiled as if the class were complete.
    std::optional<host_peer> peer;
    auto ran = net::with_desk_do(true, [&](desk::Desk& d) {
      auto qr = d.show_qr("가게", std::nullopt, {}, now);
      ASSERT_TRUE(qr.has_value());
      auto h = d.receive(phone.hello(qr->link, now), now);
      ASSERT_TRUE(h.dropped.empty()) << h.dropped;
      auto ok = d.approve(desk_testing::phone_money(100), "가게", std::nullopt, {}, now);
      ASSERT_TRUE(ok.has_value());
      peer = ok->peer;
      // Without this the code's hello room would still be listened on, and tests that expect just
      // the phone's channel would see a second room.
      d.slot.reset();
      d.settings.public_backup = public_backup;
    });
    // The outer value tells whether the desk could be opened, the inner one whether the function
    // ran.
    ASSERT_TRUE(ran && *ran);
    // An ASSERT inside the lambda leaves only the lambda, so a pairing that stopped halfway is
    // caught here by the peer it never set.
    ASSERT_TRUE(peer.has_value());
    phone.paired_with(*peer);
  }
  using host_peer = pairing::host::Peer;
};

// --- routes -------------------------------------------------------------------

TEST(PairingNetRoutes, are_built_from_the_relay_the_address_the_tunnel_and_the_extra_relays) {
  const Json no_tunnel = Json{{"running", false}, {"url", nullptr}};
  const Json tunnel = Json{{"running", true}, {"url", "https://abc-def.trycloudflare.com//"}};
  // The port comes last with a default, so just the row about a moved server has to name one.
  struct Case {
    const char* what;
    bool live;
    std::optional<std::string> ip;
    Json tunnel;
    std::vector<std::string> extra;
    std::optional<std::string> lan;
    std::vector<std::string> outside;
    std::uint16_t port = 8790;
  };
  const std::vector<Case> cases = {
      {"the shop network's relay while it is live", true, "192.168.0.7", no_tunnel, {},
       "ws://192.168.0.7:8790/api/relay", {}},
      {"the phone server's own port when it is moved", true, "10.0.0.2", no_tunnel, {},
       "ws://10.0.0.2:9000/api/relay", {}, 9000},
      {"no LAN relay while the relay is not live", false, "192.168.0.7", no_tunnel, {}, std::nullopt, {}},
      {"no LAN relay without an address", true, std::nullopt, no_tunnel, {}, std::nullopt, {}},
      {"no LAN relay on an address outside the private ranges", true, "8.8.8.8", no_tunnel, {}, std::nullopt, {}},
      {"the tunnel first, its slashes dropped and https made wss", false, std::nullopt, tunnel,
       {"wss://relay.example.com/relay"}, std::nullopt,
       {"wss://abc-def.trycloudflare.com/api/relay", "wss://relay.example.com/relay"}},
      {"extra relays that fail the check, repeats and a fourth left out", false, std::nullopt, tunnel,
       {"wss://relay.example.com/", "wss://a.example.com/relay", "wss://a.example.com/relay",
        "ws://b.example.com/relay", "wss://c.example.com/api/relay", "wss://d.example.com/relay"},
       std::nullopt,
       {"wss://abc-def.trycloudflare.com/api/relay", "wss://a.example.com/relay", "wss://c.example.com/api/relay"}},
      {"a tunnel without a text address adds nothing", false, std::nullopt, Json{{"url", 5}},
       {"wss://a.example.com/relay"}, std::nullopt, {"wss://a.example.com/relay"}},
  };
  for (const auto& c : cases) {
    const auto r = net::routes_from(c.live, c.ip, c.tunnel, c.extra, c.port);
    EXPECT_EQ(r.lan, c.lan) << c.what;
    EXPECT_EQ(r.outside, c.outside) << c.what;
  }
}

// --- rooms ----------------------------------------------------------------------

struct PairingNetRooms : PairingNetDesk {
  // Passed straight to refresh_rooms() and wanted_outside(), so these tests do not open the
  // process's desk. The set that is_pairing_room() reads is still shared by the process, which is
  // why the fixture's reset matters here too.
  desk_testing::DeskRig rig;
  const std::int64_t now = desk_testing::kT0;
};

TEST_F(PairingNetRooms, listens_on_phones_the_shown_code_and_rooms_left_less_than_a_day_ago) {
  EXPECT_FALSE(net::is_pairing_room(kRoomA)) << "nothing before the first refresh";
  Phone phone;
  rig.now = now;
  rig.pair(phone, desk_testing::phone_money(10));
  const std::string channel = phone.channel->room;
  auto qr = rig->show_qr("가게", std::nullopt, {}, now);
  ASSERT_TRUE(qr.has_value());
  // The two rooms sit on either side of the limit of 86 400 000 ms: one millisecond less than a
  // day is still heard, exactly a day is not.
  rig->left_rooms = {{kRoomA, now - 86'399'999}, {kRoomB, now - 86'400'000}};
  net::refresh_rooms(*rig, now);
  EXPECT_TRUE(net::is_pairing_room(channel));
  EXPECT_TRUE(net::is_pairing_room(qr->hello_room));
  EXPECT_TRUE(net::is_pairing_room(kRoomA)) << "left 86 399 999 ms ago";
  EXPECT_FALSE(net::is_pairing_room(kRoomB)) << "left a full day ago";
  EXPECT_FALSE(net::is_pairing_room(kRoomC));
  EXPECT_FALSE(net::is_pairing_room(""));
  // The refresh also removes the expired entry from the desk's own list, not just from the rooms
  // listened on.
  ASSERT_EQ(rig->left_rooms.size(), 1u);

  // The rooms left are never asked of outside relays.
  const auto w = net::wanted_outside(*rig, now);
  // Phone channels come first, then the hello room of the shown code. kRoomA is missing although
  // the desk still listens on it.
  EXPECT_EQ(w.rooms, (std::vector<std::string>{channel, qr->hello_room}));
}

TEST_F(PairingNetRooms, a_stale_code_is_dropped_and_one_with_a_waiting_hello_kept) {
  auto qr = rig->show_qr("가게", std::nullopt, {}, now);
  ASSERT_TRUE(qr.has_value());
  const std::int64_t expiry = rig->slot->expires_ms;
  net::refresh_rooms(*rig, expiry + 300'000);
  EXPECT_TRUE(rig->slot.has_value()) << "300 000 ms past the expiry is not yet stale";
  EXPECT_TRUE(net::is_pairing_room(qr->hello_room));
  // Asking for the outside rooms drops a stale code by itself, with no refresh in between.
  auto w = net::wanted_outside(*rig, expiry + 300'001);
  EXPECT_FALSE(rig->slot.has_value());
  EXPECT_TRUE(w.rooms.empty());

  qr = rig->show_qr("가게", std::nullopt, {}, now);
  ASSERT_TRUE(qr.has_value());
  Phone phone;
  ASSERT_TRUE(rig->receive(phone.hello(qr->link, now), now).dropped.empty());
  // Three days later the code is far past its expiry, but a waiting hello keeps the slot and its
  // room until something settles it.
  net::refresh_rooms(*rig, now + 86'400'000 * 3);
  EXPECT_TRUE(rig->slot.has_value()) << "a hello waits in it";
  EXPECT_TRUE(net::is_pairing_room(qr->hello_room));
}

TEST_F(PairingNetRooms, outside_relays_are_the_checked_extra_relays_then_the_public_ones) {
  // Replaces the public relays with known addresses, so the expected lists below can be exact.
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", "wss://one.example.org,wss://two.example.org,wss://three.example.org"};
  Phone phone;
  rig.pair(phone, desk_testing::phone_money(10));
  // Only the middle address passes the check: the first has a bare slash for its path and the
  // third an upper-case letter in its host.
  rig->settings.extra_relays = {"wss://relay.example.com/", "wss://relay.example.com/relay", "wss://Bad.example.com/relay"};
  auto w = net::wanted_outside(*rig, now);
  EXPECT_EQ(w.urls, (std::vector<std::string>{"wss://relay.example.com/relay"}));
  // The public relays join only with this setting on, after the extra ones. Four addresses result,
  // so the limit of three on announced routes does not apply to the relays the desk itself
  // connects to.
  rig->settings.public_backup = true;
  w = net::wanted_outside(*rig, now);
  EXPECT_EQ(w.urls, (std::vector<std::string>{"wss://relay.example.com/relay", "wss://one.example.org",
                                              "wss://two.example.org", "wss://three.example.org"}));
}

// --- the desk of the process --------------------------------------------------------

TEST_F(PairingNetDesk, commands_that_need_no_desk_touch_no_disk_until_pairing_is_set_up) {
  // The flag stays false if the function is never called. Passing false to with_desk_do() means
  // that a desk which was never set up must not be created, and that is reported as a success
  // holding false, not as an error.
  bool ran = false;
  auto r = net::with_desk_do(false, [&](desk::Desk&) { ran = true; });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(std::filesystem::exists(net::pairing_dir()));
  EXPECT_FALSE(net::ever_enabled());

  // Passing true sets the desk up, which writes its keys to disk.
  auto fp = net::with_desk(true, [](desk::Desk& d) { return d.keys.sign_pub; });
  ASSERT_TRUE(fp.has_value());
  ASSERT_TRUE(fp->has_value());
  EXPECT_TRUE(net::ever_enabled());
  EXPECT_TRUE(std::filesystem::exists(net::pairing_dir() / "device.json"));
  auto again = net::with_desk(false, [](desk::Desk& d) { return d.keys.sign_pub; });
  ASSERT_TRUE(again.has_value() && again->has_value());
  // The same public key shows that the later call reached the existing desk instead of generating
  // new keys.
  EXPECT_EQ(**again, **fp);
}

TEST_F(PairingNetDesk, a_desk_that_cannot_be_opened_says_why_and_stays_closed) {
  std::filesystem::create_directories(net::pairing_dir());
  // The file exists, so even a call with false tries to open the desk and meets the unreadable
  // keys.
  testing_support::write_file(net::pairing_dir() / "device.json", "{broken");
  auto r = net::with_desk_do(false, [](desk::Desk&) {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), desk::kBrokenKeys);
  EXPECT_FALSE(net::with_open_desk([](desk::Desk&) {}));
  // The file must stay as it was. Writing new keys over it would give the desk another identity
  // than the one its phones were paired with.
  EXPECT_EQ(testing_support::read_file(net::pairing_dir() / "device.json"), "{broken");
}

TEST_F(PairingNetDesk, start_opens_a_desk_set_up_before_and_a_second_start_changes_nothing) {
  Phone phone;
  pair(phone, false);
  const std::string channel = phone.channel->room;
  // As after a restart: the desk is gone from memory, its files stay.
  ASSERT_TRUE(net::with_open_desk([](desk::Desk& d) { ASSERT_TRUE(d.save_peers().has_value()); }));
  // Clears what is in memory, the room set included, so whatever start() knows afterwards must
  // come from the files saved just before.
  net::test_seam::reset();
  EXPECT_FALSE(net::is_pairing_room(channel));
  net::start();
  EXPECT_TRUE(net::is_pairing_room(channel));
  std::string first;
  net::with_open_desk([&](desk::Desk& d) { first = d.keys.sign_pub; });
  // A second start must keep the open desk, which the unchanged key shows.
  net::start();
  std::string second;
  net::with_open_desk([&](desk::Desk& d) { second = d.keys.sign_pub; });
  EXPECT_EQ(first, second);
  // The phone server's relay now asks pairing about its rooms.
  const auto hooks = relay::pairing_hooks();
  // start() installs this hook. It is checked to be set before it is called, and it answers from
  // the same rooms as net::is_pairing_room().
  ASSERT_TRUE(hooks.is_pairing_room);
  EXPECT_TRUE(hooks.is_pairing_room(channel));
  EXPECT_FALSE(hooks.is_pairing_room(kRoomA));
}

TEST_F(PairingNetDesk, no_relay_client_runs_without_a_room_and_a_shown_code_starts_them) {
  // The test reads only the list of clients, so no connection to these loopback addresses has to
  // succeed.
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", "wss://127.0.0.1:9/,wss://127.0.0.2:9/"};
  ASSERT_TRUE(net::with_desk_do(true, [](desk::Desk& d) {
    d.settings.public_backup = true;
    // Fails the address check because of its bare slash, which is why it never appears among the
    // clients below.
    d.settings.extra_relays = {"wss://relay.example.com/"};
  }));
  net::reconcile_clients();
  // Relays are configured, but with neither a phone nor a shown code there is no room to ask them
  // for.
  EXPECT_TRUE(net::test_seam::client_urls().empty());

  // Showing a code adds its hello room, and that one room is enough to start a client for each
  // public relay.
  ASSERT_TRUE(net::with_desk_do(false, [](desk::Desk& d) {
    ASSERT_TRUE(d.show_qr("가게", std::nullopt, {}, net::clock_ms()).has_value());
  }));
  net::reconcile_clients();
  EXPECT_EQ(net::test_seam::client_urls(),
            (std::vector<std::string>{"wss://127.0.0.1:9/", "wss://127.0.0.2:9/"}));

  // Dropping the code takes away the last room, so the next reconcile has to stop the clients
  // again.
  ASSERT_TRUE(net::with_desk_do(false, [](desk::Desk& d) { d.slot.reset(); }));
  net::reconcile_clients();
  EXPECT_TRUE(net::test_seam::client_urls().empty());
}

TEST_F(PairingNetDesk, a_publish_without_relay_clients_still_reaches_the_phone_server_relay) {
  Phone phone;
  pair(phone, false);
  proto::ChatEvent sent;
  ASSERT_TRUE(net::with_open_desk([&](desk::Desk& d) {
    auto s = pairing::host::send(d.peers, d.keys, phone.keys.sign_pub, "pong", Json::object(), net::clock_ms());
    ASSERT_TRUE(s.has_value());
    sent = s->event;
  }));
  // The event was copied out of the lambda, so publishing happens after with_open_desk() has
  // returned.
  net::publish(sent);
  // The relay's store takes seconds, while the pairing clock gives milliseconds.
  const auto now_s = net::clock_ms() / 1000;
  const auto found = relay::EPHEMERAL.matching({Json{{"ids", Json::array({sent.id})}}}, now_s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], sent.to_json());
}

TEST_F(PairingNetDesk, events_the_desk_could_not_act_on_are_dropped_before_any_check) {
  Phone phone;
  pair(phone, false);
  // This phone has signing keys of its own, so a message it makes for the shared channel carries a
  // key that does not belong to that channel's phone.
  Phone stranger;
  stranger.channel = phone.channel;  // knows the room, not the key
  // Signed well, by a key that is not the phone's.
  const Json foreign = stranger.message("ping", Json::object(), net::clock_ms());
  for (int i = 0; i < 500; ++i)
    net::on_event(foreign);
  // The counter includes events that are dropped on arrival, so it shows that each one was looked
  // at.
  EXPECT_EQ(net::test_seam::offered(), 500u);
  EXPECT_EQ(net::test_seam::inbox_dropped(), 0u) << "never queued, so never crowding the queue";
  // The phone's own message in the same room still goes through.
  net::on_event(phone.message("ping", Json::object(), net::clock_ms()));
  // Accepted events are handled in the background, so the effect has to be waited for. The phone's
  // first message has number 1, and the desk stores that as the last number received.
  ASSERT_TRUE(eventually([&] {
    bool answered = false;
    net::with_open_desk([&](desk::Desk& d) {
      const auto* p = d.peers.get(phone.keys.sign_pub);
      answered = p && p->rx_last_seq == 1;
    });
    return answered;
  }));
}

TEST_F(PairingNetDesk, the_main_loop_sends_a_payment_that_waited_for_the_unlock_once) {
  Phone phone;
  pair(phone, false);
  // The wallet counts as locked when the request arrives and as open after that, so the payment is
  // first held back and can go out later.
  backend->locked_answers = {true};
  backend->locked_after = false;
  const Json ask = phone.message("req.send", desk_testing::send_body(1.5), net::clock_ms());
  // Read before the phone builds another message, because last_id follows the latest one.
  const std::string id = phone.last_id;
  net::on_event(ask);
  // Looks the request up again each time. It gives no value while the desk does not know the
  // request, so the waits below simply go on.
  auto status = [&] {
    std::optional<desk::Status> out;
    net::with_open_desk([&](desk::Desk& d) {
      if (auto* r = d.find_request(id)) out = r->status;
    });
    return out;
  };
  ASSERT_TRUE(eventually([&] { return status() == desk::Status::waiting_unlock; }));
  // Nothing was paid yet: the request waits, and the main loop that would retry it is not running.
  EXPECT_EQ(backend->sends, 0);
  // The wallet is open now; the loop looks every sixth cycle.
  net::start();
  ASSERT_TRUE(eventually([&] { return status() == desk::Status::done; }));
  // With a look every sixth cycle, 13 cycles leave room for two looks. A second payment would have
  // had its chance before the count is checked.
  ASSERT_TRUE(eventually([&] { return net::test_seam::cycles() >= 13; }));
  EXPECT_EQ(backend->sends, 1);
  // The journal id is derived from the phone's key and the request id, so a repeat of the request
  // would lead to the same id.
  EXPECT_EQ(backend->journal_ids, std::vector<std::string>{desk_testing::expected_journal_id(phone.keys.sign_pub, id)});
}

// --- over real sockets ----------------------------------------------------------

// A WebSocket client of the phone server's relay that publishes one event
// and answers the relay's "OK".
Json publish_on(std::uint16_t port, const Json& event, const std::string& host = "127.0.0.1") {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address(host), port});
  beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
  // The path has to be the one the phone server's router serves its relay under.
  ws.handshake(host + ":" + std::to_string(port), "/api/relay");
  ws.text(true);
  ws.write(asio::buffer(Json::array({"EVENT", event}).dump()));
  // The relay may send other frames first, so reading goes on until the "OK". Callers look at its
  // third element, which tells whether the event was accepted.
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    // Parsing without exceptions turns bad text into a discarded value, which is not an array and
    // is skipped.
    Json answer = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (answer.is_array() && !answer.empty() && answer[0] == "OK") {
      // The answer is already in hand, so an error while closing must not fail the test.
      beast::error_code ignored;
      ws.close(beast::websocket::close_code::normal, ignored);
      return answer;
    }
  }
}

// The messages of one type the phone can read among what a relay received.
std::size_t count_of(const doubles::RelayDouble& relay, const Phone& phone, const std::string& type) {
  std::size_t n = 0;
  for (const auto& text : relay.received()) {
    Json frame = Json::parse(text, nullptr, false);
    // A relay also receives the desk's requests, which are no events and must not be counted.
    if (!frame.is_array() || frame.size() < 2 || frame[0] != "EVENT") continue;
    auto event = proto::verify_chat_event(frame[1]);
    if (!event) continue;
    Json m = phone.open(*event);
    // A message the phone cannot open is not an object, so events meant for others do not count.
    if (m.is_object() && m.value("t", "") == type) ++n;
  }
  return n;
}

// Goes through text because the relay double uses a JSON type of its own.
doubles::RelayJson as_relay(const Json& v) {
  return doubles::RelayJson::parse(v.dump());
}

// The order of the members matters. Both relays and the folder must exist before the certificate
// file is written and named in the environment, both relays before their addresses are joined, and
// the server state before the router that refers to it.
struct PairingNetIntegration : PairingNetDesk {
  doubles::RelayDouble a{true};
  doubles::RelayDouble b{true};
  TempDir cas;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", both_authorities()};
  EnvGuard relays{"SABLEWICK_NOSTR_RELAYS", a.url() + "," + b.url()};
  server::ServerState state;
  serving::Serving lan{server::build_phone_router(state)};

  // The variable names a single file, so the two relays' authorities are put together in one.
  std::string both_authorities() {
    testing_support::write_file(cas / "cas.pem", testing_support::read_file(a.ca_file()) +
                                                     testing_support::read_file(b.ca_file()));
    return (cas / "cas.pem").string();
  }
};

TEST_F(PairingNetIntegration, an_event_over_three_roads_takes_effect_once_and_the_answer_reaches_every_relay) {
  Phone phone;
  pair(phone, true);
  const Json ping = phone.message("ping", Json::object(), net::clock_ms());
  // Stored before the start, so the same ping arrives once from each relay.
  a.store(as_relay(ping));
  b.store(as_relay(ping));
  net::start();

  // Both relays deliver the ping once they are asked for the phone's channel.
  ASSERT_TRUE(eventually([&] { return count_of(a, phone, "pong") == 1 && count_of(b, phone, "pong") == 1; }));
  auto urls = net::test_seam::client_urls();
  std::vector<std::string> both{a.url(), b.url()};
  // Sorted on both sides because the order of the clients is not what is tested.
  std::sort(urls.begin(), urls.end());
  std::sort(both.begin(), both.end());
  EXPECT_EQ(urls, both);

  // The same event again on the shop network's road: taken by its relay,
  // without a second effect; then a new one, which is answered.
  const Json ok = publish_on(lan.port(), ping);
  // The relay accepts the repeated event, although the desk must not act on it again.
  EXPECT_EQ(ok[2], true) << ok.dump();
  const Json ping2 = phone.message("ping", Json::object(), net::clock_ms());
  EXPECT_EQ(publish_on(lan.port(), ping2)[2], true);
  // The first ping comes from relay a, from relay b and over the shop network, and the second ping
  // makes four. Waiting for them gives a repeat time to do harm before the answers are counted.
  ASSERT_TRUE(eventually([&] { return net::test_seam::offered() >= 4; }));
  // Two pings give two pongs on each relay; a repeat that took effect would have made a third.
  ASSERT_TRUE(eventually([&] { return count_of(a, phone, "pong") == 2 && count_of(b, phone, "pong") == 2; }));

  // The desk's answers also went to the phone server's relay.
  const auto now_s = net::clock_ms() / 1000;
  std::size_t on_lan = 0;
  for (const auto& e : relay::EPHEMERAL.matching({Json{{"authors", Json::array({phone.keys.sign_pub})}}}, now_s))
    on_lan += e.value("pubkey", "") == phone.keys.sign_pub;
  EXPECT_EQ(on_lan, 2u) << "the phone's two pings, once each";
  std::string desk_key;
  net::with_open_desk([&](desk::Desk& d) { desk_key = d.keys.sign_pub; });
  std::size_t pongs_on_lan = 0;
  for (const auto& e : relay::EPHEMERAL.matching({Json{{"authors", Json::array({desk_key})}}}, now_s)) {
    // Checked and opened the way the phone would do it, since the filter by author also returns
    // the desk's other messages.
    auto checked = proto::verify_chat_event(e);
    if (checked && phone.open(*checked).value("t", "") == "pong") ++pongs_on_lan;
  }
  EXPECT_EQ(pongs_on_lan, 2u);
  EXPECT_EQ(count_of(a, phone, "pong"), 2u);
}

TEST_F(PairingNetIntegration, a_hello_through_an_outside_relay_waits_for_the_owner) {
  std::string link;
  ASSERT_TRUE(net::with_desk_do(true, [&](desk::Desk& d) {
    auto qr = d.show_qr("가게", std::nullopt, {}, net::clock_ms());
    ASSERT_TRUE(qr.has_value());
    link = qr->link;
    // Both relays are in the list of public ones, so without this setting the desk would connect
    // to neither.
    d.settings.public_backup = true;
  }));
  Phone phone;
  // The hello lies ready on the relay and comes through once the desk asks for the code's hello
  // room.
  a.store(as_relay(phone.hello(link, net::clock_ms())));
  net::start();
  // The hello must end up waiting with this phone's key; the test never approves it.
  ASSERT_TRUE(eventually([&] {
    std::string waiting;
    net::with_open_desk([&](desk::Desk& d) {
      if (d.slot && d.slot->pending) waiting = d.slot->pending->approval.phone_sign;
    });
    return waiting == phone.keys.sign_pub;
  }));
}

TEST_F(PairingNetIntegration, a_relay_that_floods_cannot_crowd_out_the_phone_on_another_road) {
  Phone phone;
  pair(phone, true);
  // Relay a answers every request with thousands of events that only look
  // like the phone's: its key, its channel, a right id, but a signature made
  // for another event, so each costs a full check. Then it stays connected.
  const Json fake = phone.message("ping", Json::object(), net::clock_ms());
  doubles::RelayScript flood;
  for (int i = 0; i < 3000; ++i) {
    auto e = proto::verify_chat_event(fake);
    ASSERT_TRUE(e.has_value());
    // Offsets from 1 to 3000 give each event another time and so another id. Identical events
    // could be dismissed as repeats without a signature check.
    e->created_at += i + 1;
    // Recomputed after the time has changed, so that the id fits the event and the old signature
    // alone is wrong.
    e->id = hex::encode(std::span<const std::uint8_t>(*proto::hash_event(e->pubkey, e->created_at, e->tags, e->content)));
    flood.before_answer.push_back(Json::array({"EVENT", "zo6", e->to_json()}).dump());
  }
  a.script(flood);
  const Json ping = phone.message("ping", Json::object(), net::clock_ms());
  // The real ping is on relay b only, so its answer proves that this road stayed open.
  b.store(as_relay(ping));
  net::start();
  ASSERT_TRUE(eventually([&] { return count_of(b, phone, "pong") == 1; }));
  // Makes sure the flood really arrived, otherwise the limit below would hold for want of events.
  ASSERT_TRUE(eventually([&] { return net::test_seam::offered() >= 3000; }));
  EXPECT_LE(net::test_seam::road_peak(), net::kRoadMax);
  bool once = false;
  // Just the real ping may be recorded for the phone; an accepted fake would add a second entry.
  net::with_open_desk([&](desk::Desk& d) { once = d.peers.get(phone.keys.sign_pub)->rx_seen.size() == 1; });
  EXPECT_TRUE(once);
}

TEST_F(PairingNetIntegration, the_main_loop_announces_new_routes_to_paired_phones_once) {
  Phone phone;
  pair(phone, true);
  net::start();
  ASSERT_TRUE(eventually([&] { return count_of(a, phone, "relays") == 1; }));
  // Several more cycles give the loop the chance to announce the same routes again, which the
  // counts of one rule out.
  ASSERT_TRUE(eventually([&] { return net::test_seam::cycles() >= 8; }));
  EXPECT_EQ(count_of(a, phone, "relays"), 1u);
  EXPECT_EQ(count_of(b, phone, "relays"), 1u);
}

// In a network namespace of its own the test process has a shop-network
// address (10.77.0.1) and the phone port to itself, so the LAN route the desk
// announces can be used as announced. Nothing leaves the namespace.
struct PairingNetNamespaceIntegration : PairingNetDesk {};

// Set only for the inner run. It tells the test that it is already inside the namespace and must
// not start another.
constexpr const char* kInside = "SABLEWICK_TEST_IN_NETNS";

// Runs in two passes. The outer one starts this same program again in a new namespace, limited to
// this test, and takes over its result; the inner one does the real work.
TEST_F(PairingNetNamespaceIntegration, the_announced_lan_relay_takes_a_phone_event_to_the_desk) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  if (std::getenv(kInside) == nullptr) {
    // A trial run, so a system that does not permit such namespaces skips the test instead of
    // failing it.
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and network namespaces here";
    // Resolved here because /proc/self/exe would name a different program when read from within
    // the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A new namespace starts with its loopback interface down, so it is brought up and given the
    // address first. With exec the test replaces the shell, and its exit status is what system()
    // reports.
    const std::string command = "unshare -rn sh -c 'ip link set lo up && ip addr add 10.77.0.1/24 dev lo && " +
                                std::string(kInside) + "=1 SABLEWICK_ROUTE_PROBE_ADDR=10.77.0.9 exec \"" + self +
                                "\" --gtest_filter=" + name + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The outer run stops here, or it would go on to use the machine's real address and port.
    return;
  }
  Phone phone;
  pair(phone, false);
  net::start();
  server::ServerState state;
  // Bound to the very address and port that the announced route will name.
  serving::Serving lan{server::build_phone_router(state), server::ServeLimits::from_settings(), "10.77.0.1", 8790};
  // The LAN route is announced only while the relay counts as live. The flag is cleared right
  // after the routes are read, before an ASSERT could leave the test with it still set.
  server::RELAY_LIVE.store(true);
  const auto r = net::routes({});
  server::RELAY_LIVE.store(false);
  ASSERT_EQ(r.lan, std::optional<std::string>("ws://10.77.0.1:8790/api/relay"));
  EXPECT_TRUE(r.outside.empty());
  // Connects to the address just announced, which shows that the route works as given to phones.
  const Json ok = publish_on(8790, phone.message("ping", Json::object(), net::clock_ms()), "10.77.0.1");
  EXPECT_EQ(ok[2], true) << ok.dump();
  ASSERT_TRUE(eventually([&] {
    bool taken = false;
    net::with_open_desk([&](desk::Desk& d) { taken = d.peers.get(phone.keys.sign_pub)->rx_last_seq == 1; });
    return taken;
  }));
}

}  // namespace
}  // namespace pairing_net_test
