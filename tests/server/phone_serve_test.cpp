/*
 * Runs the phone server on real sockets and checks what a client gets back and what the router
 * behind it saw. A test starts a Served, talks to its port through a Connection, and then reads
 * the router's two records: admitted, for heads that reached it, and handled, for requests passed
 * on to be answered. Comparing the two shows at which stage a request was stopped. The records are
 * read after the answer or the close has arrived, because the server works alongside the test. The
 * namespace tests come in pairs: an outer test starts an inner one by name, and the inner one
 * skips itself elsewhere.
 */
#include "server/phone_serve.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "netns.h"
#include "phone_client.h"
#include "recording_router.h"
#include "served.h"
#include "server/gates.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

using phone_client::Connection;
using recording::Served;
using testing_support::EnvGuard;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The extra text has to consist of complete header lines, each ending in CRLF, because the final
// CRLF added here is the empty line that ends the head.
std::string get_request(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// ---------------------------------------------------------------------------
// Settings

TEST(PhoneServeLimits, reads_whole_positive_seconds_and_keeps_the_defaults_otherwise) {
  struct Case {
    std::optional<std::string> head, body;
    long want_head, want_body;
  };
  // Zero, negative numbers, trailing letters, a leading space and an empty value all fall back to
  // the default of that setting: 30 seconds for the head and 60 for the body.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 30, 60},
      {"5", "7", 5, 7},
      {"0", "-3", 30, 60},
      {"abc", "12s", 30, 60},
      {"", " 9", 30, 60},
  };
  for (const auto& c : cases) {
    // Both guards have to be in place before the settings are read, and they last until the end of
    // this round.
    EnvGuard head("SABLEWICK_PHONE_HEAD_SECONDS", c.head);
    EnvGuard body("SABLEWICK_PHONE_BODY_SECONDS", c.body);
    const auto limits = server::ServeLimits::from_settings();
    EXPECT_EQ(limits.head.count(), c.want_head) << c.head.value_or("(unset)");
    EXPECT_EQ(limits.body.count(), c.want_body) << c.body.value_or("(unset)");
  }
}

// ---------------------------------------------------------------------------
// Requests and answers

TEST(PhoneServe, keeps_the_connection_for_a_second_request_and_records_the_peer) {
  Served s;
  Connection c("127.0.0.1", s.port());
  c.send(get_request("/one?x=1", "X-Zulto-Token: abc\r\n"));
  const auto first = c.read_answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  // The recording router echoes the method and the body, so a request without a body ends in a
  // bare colon.
  EXPECT_EQ(first->body, "echo:GET:");
  c.send("POST /two HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  const auto second = c.read_answer();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "echo:POST:hello");

  const auto handled = s.router().handled();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0].target, "/one?x=1");
  EXPECT_EQ(handled[0].method, "GET");
  ASSERT_TRUE(handled[0].peer);
  EXPECT_EQ(handled[0].peer->ip, "127.0.0.1");
  // The peer port is the client's own local port. Seeing the same port on the second request below
  // shows that both came over one connection.
  EXPECT_EQ(handled[0].peer->port, c.local_port());
  // Host comes first and the token second, which is why the token is looked up at index 1.
  ASSERT_EQ(handled[0].headers.size(), 2u);
  EXPECT_EQ(handled[0].headers[1].name, "X-Zulto-Token");
  EXPECT_EQ(handled[0].headers[1].value, "abc");
  EXPECT_EQ(handled[1].peer->port, c.local_port());
}

// The server's end of the connection from `client_port`, found among this
// process's own descriptors (the server runs in the test process); -1 when
// there is none.
int server_end_of(std::uint16_t server_port, std::uint16_t client_port) {
  // The listing also holds files, pipes and the descriptor used for the listing itself; the socket
  // calls below fail on those and they are passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in self{}, peer{};
    socklen_t self_len = sizeof self, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 || self.sin_family != AF_INET) continue;
    // A listening socket has no peer, so this call fails for it and the listener is skipped.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // The client's end is in this process too, but with the two ports swapped, so this order picks
    // the server's end. The descriptor still belongs to the server, and the caller must not close
    // it.
    if (ntohs(self.sin_port) == server_port && ntohs(peer.sin_port) == client_port) return fd;
  }
  return -1;
}

// Small answers and relay frames must not wait out the client's delayed
// acknowledgements.
TEST(PhoneServe, turns_nagle_off_on_every_accepted_connection) {
  Served s;
  for (int i = 0; i < 3; ++i) {
    Connection c("127.0.0.1", s.port());
    c.send(get_request("/one"));
    ASSERT_TRUE(c.read_answer());  // accepted and being served, kept alive
    // A client cannot see this option from its side of the connection, so it is read from the
    // server's own descriptor.
    const int fd = server_end_of(s.port(), c.local_port());
    ASSERT_GE(fd, 0) << "the server's end was not found";
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0) << "connection " << i;
  }
}

TEST(PhoneServe, answers_head_with_the_get_length_and_no_body) {
  Served s;
  Connection c("127.0.0.1", s.port());
  c.send("HEAD /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The flag tells the client not to wait for a body, since the Content-Length of a HEAD answer
  // describes bytes that do not follow.
  const auto head = c.read_answer(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  // "echo:HEAD:" is 10 bytes long, and that length has to be announced although nothing is sent
  // after the head.
  EXPECT_EQ(head->header("content-length"), std::to_string(std::string("echo:HEAD:").size()));
  EXPECT_EQ(head->header("content-type"), "text/plain; charset=utf-8");
  // Had a body followed the head, it would be read here as the next answer.
  c.send(get_request("/after"));
  const auto next = c.read_answer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200u);
  EXPECT_EQ(next->body, "echo:GET:");
}

TEST(PhoneServe, a_refusal_at_the_head_keeps_a_bodiless_connection_and_closes_one_with_a_body) {
  Served s;
  {
    Connection c("127.0.0.1", s.port());
    // Without a body the next request starts right after this head, so the connection can go on
    // after the 403.
    c.send(get_request("/refuse"));
    const auto refused = c.read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403u);
    c.send(get_request("/again"));
    const auto again = c.read_answer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u);
  }
  {
    Connection c("127.0.0.1", s.port());
    // Four bytes are announced but never sent. If the connection stayed open, the server would
    // have to read them first or take them for the start of the next head.
    c.send("POST /refuse HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n");
    const auto refused = c.read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403u);
    EXPECT_EQ(refused->header("connection"), "close");
    EXPECT_TRUE(c.wait_closed());
  }
  // Of the three requests sent, "/again" is the one that was handled; both refusals ended at the
  // head.
  EXPECT_EQ(s.router().handled().size(), 1u);
}

TEST(PhoneServe, leaves_out_a_header_whose_value_would_break_the_answer) {
  Served s;
  const auto answer = phone_client::get(s.port(), "/inject");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  // The two headers with breaking values are dropped one by one, while the status, the remaining
  // header and the body still go out.
  EXPECT_FALSE(answer->header("set-cookie"));
  EXPECT_FALSE(answer->header("x-type"));
  EXPECT_EQ(answer->header("x-kept"), "yes");
  EXPECT_EQ(answer->body, "ok");
}

// ---------------------------------------------------------------------------
// Body limits

TEST(PhoneServe, refuses_a_declared_length_over_the_limit_before_reading_the_body) {
  Served s;
  Connection c("127.0.0.1", s.port());
  // The body is never sent: the answer must come from the head alone.
  c.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n\r\n");
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413u);
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(s.router().handled().empty());
  // The router saw the head but was not given the request to handle, so the refusal falls between
  // the two: 17 announced bytes against a limit of 16.
  EXPECT_EQ(s.router().admitted().size(), 1u);
}

TEST(PhoneServe, takes_a_body_of_exactly_the_limit) {
  Served s;
  Connection c("127.0.0.1", s.port());
  // Sixteen bytes is the limit itself and has to pass; together with the refusal of 17 this fixes
  // the boundary as inclusive.
  const std::string body(16, 'b');
  c.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 16\r\n\r\n" + body);
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "echo:POST:" + body);
}

TEST(PhoneServe, refuses_a_chunked_body_once_it_passes_the_limit) {
  Served s;
  Connection c("127.0.0.1", s.port());
  // A chunked body announces no length, so the limit can be applied only while chunks arrive. The
  // closing zero chunk is never sent, which means the 413 has to come before the body ends.
  c.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  c.send("a\r\n0123456789\r\na\r\n0123456789\r\n");  // 20 bytes against a limit of 16
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413u);
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(s.router().handled().empty());
}

TEST(PhoneServe, joins_a_chunked_body_within_the_limit) {
  Served s;
  Connection c("127.0.0.1", s.port());
  c.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  const auto answer = c.read_answer();
  ASSERT_TRUE(answer);
  // The chunks of 5 and 6 bytes make 11, within the limit of 16, and the chunk framing must not
  // show up in the body.
  EXPECT_EQ(answer->body, "echo:POST:hello world");
}

// ---------------------------------------------------------------------------
// Slow and broken clients

TEST(PhoneServe, closes_a_client_whose_head_does_not_arrive_in_time) {
  // The body limit stays at a full minute, so a quick close can be put down to the head limit.
  Served s(server::ServeLimits{std::chrono::seconds(1), std::chrono::seconds(60)});
  Connection c("127.0.0.1", s.port());
  c.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // the head never ends
  EXPECT_TRUE(c.wait_closed());
  EXPECT_TRUE(s.router().admitted().empty());
}

TEST(PhoneServe, the_head_limit_starts_again_after_each_answer) {
  // One second for a head applies to the wait for the next request as well, since no second
  // request is sent here.
  Served s(server::ServeLimits{std::chrono::seconds(1), std::chrono::seconds(60)});
  Connection c("127.0.0.1", s.port());
  c.send(get_request("/first"));
  ASSERT_TRUE(c.read_answer());
  // An idle keep-alive connection is closed too, once the limit has passed.
  EXPECT_TRUE(c.wait_closed());
  EXPECT_EQ(s.router().admitted().size(), 1u);
}

TEST(PhoneServe, closes_a_client_whose_body_does_not_arrive_in_time) {
  // The limits are the other way round from the head tests, so the close has to come from waiting
  // for the body.
  Served s(server::ServeLimits{std::chrono::seconds(60), std::chrono::seconds(1)});
  Connection c("127.0.0.1", s.port());
  // Three of the ten announced bytes are sent. The head is complete and gets admitted, but the
  // request is never handled.
  c.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_TRUE(c.wait_closed());
  EXPECT_EQ(s.router().admitted().size(), 1u);
  EXPECT_TRUE(s.router().handled().empty());
}

TEST(PhoneServe, refuses_a_head_over_eight_kibibytes_and_goes_on_serving) {
  Served s;
  {
    Connection c("127.0.0.1", s.port());
    // The 9000 filler bytes alone exceed 8192, whatever the other header lines add.
    c.send(get_request("/big", "X-Filler: " + std::string(9000, 'f') + "\r\n"));
    const auto answer = c.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 431u);
    EXPECT_TRUE(c.wait_closed());
  }
  {
    Connection c("127.0.0.1", s.port());
    // The head is finished by an empty line but is no valid request line, so it is answered with
    // 400 at once and not left to time out.
    c.send("NOT HTTP AT ALL\r\n\r\n");
    const auto answer = c.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400u);
  }
  const auto after = phone_client::get(s.port(), "/still");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200u);
  // The one admitted head is "/still"; neither the oversized head nor the malformed one reached
  // the router.
  EXPECT_TRUE(s.router().admitted().size() == 1u);
}

// Whatever bytes a client sends, the server answers or closes that
// connection, and the next client is served.
RC_GTEST_PROP(PhoneServeProperty, arbitrary_bytes_never_stop_the_server, (const std::string& junk)) {
  // One server lives through all rounds of the property, so lasting damage from an earlier input
  // would show in a later round as well.
  static Served s;
  {
    Connection c("127.0.0.1", s.port());
    // The junk connection closes at the end of this block, before the next client asks, so the
    // check is made by a separate connection.
    c.send(junk);
  }
  const auto after = phone_client::get(s.port(), "/alive");
  RC_ASSERT(after.has_value());
  RC_ASSERT(after->status == 200u);
}

// Header names and values the client sends reach the router unchanged and in order.
RC_GTEST_PROP(PhoneServeProperty, headers_reach_the_router_as_sent, ()) {
  static Served s;
  // The letters are limited to ones that are legal in a header name, so a generated name cannot
  // make the head malformed.
  const auto token = rc::gen::container<std::string>(rc::gen::elementOf(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")));
  const auto names = *rc::gen::container<std::vector<std::string>>(rc::gen::nonEmpty(token));
  std::vector<std::pair<std::string, std::string>> sent;
  std::string extra;
  for (std::size_t i = 0; i < names.size() && i < 20; ++i) {
    // The prefix keeps generated names away from Host, Connection or Content-Length, which would
    // change how the request itself is read.
    const std::string name = "X-" + names[i];
    // The range ends before 0x7f, so values run from "!" to "~". Spaces are left out because HTTP
    // trims them around a value, and line breaks because they would end the header.
    const std::string value =
        *rc::gen::container<std::string>(rc::gen::inRange<char>(0x21, 0x7f));
    sent.emplace_back(name, value);
    extra += name + ": " + value + "\r\n";
  }
  // The server is shared between rounds and its record keeps growing, so the check is for one more
  // entry than before and not for a fixed count.
  const std::size_t before = s.router().admitted().size();
  Connection c("127.0.0.1", s.port());
  c.send(get_request("/h", extra + "Connection: close\r\n"));
  // Waiting for the answer first makes sure the head is in the router's record before it is read.
  const auto answer = c.read_answer();
  RC_ASSERT(answer.has_value());
  const auto seen = s.router().admitted();
  RC_ASSERT(seen.size() == before + 1);
  const auto& headers = seen.back().headers;
  // The two additional headers are Host at the front and Connection at the end.
  RC_ASSERT(headers.size() == sent.size() + 2);
  // Headers of one name (in any case) keep their order among themselves: the
  // gates read the first of a name. Across names the HTTP library may group
  // equal names together, which changes nothing a reader of the request sees.
  const auto lower = [](std::string text) {
    // tolower needs a value in the unsigned char range, since a negative char would be undefined
    // behaviour.
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sent_by_name;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> seen_by_name;
  // Only the key is put in lower case. The stored pairs keep the spelling as sent, so a header
  // whose case was changed on the way would still be noticed.
  for (const auto& [name, value] : sent) sent_by_name[lower(name)].emplace_back(name, value);
  // Skips the first header and the last one. With three sent headers there are five in all, and
  // indexes 1 to 3 are compared.
  for (std::size_t i = 1; i + 1 < headers.size(); ++i)
    seen_by_name[lower(headers[i].name)].emplace_back(headers[i].name, headers[i].value);
  RC_ASSERT(seen_by_name == sent_by_name);
}

TEST(PhoneServe, gives_an_ipv4_client_of_a_dual_stack_listener_as_ipv4) {
  std::optional<Served> s;
  try {
    // The server is held in an optional so that a failed IPv6 bind can be caught here and skip the
    // test, while a working server outlives the try block.
    s.emplace(server::ServeLimits{}, "::");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 listener here: " << e.what();
  }
  Connection c("127.0.0.1", s->port());
  c.send(get_request("/v4"));
  ASSERT_TRUE(c.read_answer());
  const auto seen = s->router().admitted();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].peer);
  EXPECT_EQ(seen[0].peer->ip, "127.0.0.1");
}

TEST(PhoneServe, hands_the_relay_upgrade_to_the_relay) {
  Served s;
  Connection c("127.0.0.1", s.port());
  c.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // Read as a head alone, because after a 101 the connection carries websocket frames and no HTTP
  // body.
  const auto answer = c.read_answer(/*head=*/true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 101u);
  // The accept value is computed from the key sent above, so this pair checks the handshake
  // calculation and not just the presence of the header.
  EXPECT_EQ(answer->header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(s.router().handled().empty());
}

// ---------------------------------------------------------------------------
// Connection caps

// Retries on fresh connections until one is answered: a place given back by
// a closing client is free only once the server has seen the close.
bool eventually_answered(std::uint16_t port, const std::string& request, unsigned status) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    Connection c("127.0.0.1", port);
    try {
      c.send(request);
    } catch (const std::runtime_error&) {
      continue;
    }
    const auto answer = c.read_answer();
    if (answer && answer->status == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Sends a request on a connection the server may already have closed; none
// when no answer came.
std::optional<phone_client::Answer> try_request(Connection& c, const std::string& request) {
  try {
    c.send(request);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  return c.read_answer();
}

TEST(PhoneServeCaps, a_tunnel_request_past_the_outside_share_gets_503_and_the_desk_is_still_served) {
  Served s({}, "127.0.0.1", 0, {}, server::ConnCaps{8, 2, 2});
  // The client address is loopback here, so it is the public Host name that makes the request
  // count as outside.
  const std::string tunnel = "GET /a HTTP/1.1\r\nHost: shop-x.trycloudflare.com\r\n\r\n";
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 2; ++i) {
    // A connection keeps its place for as long as the object lives, so the answered ones are
    // stored and not dropped.
    held.push_back(std::make_unique<Connection>("127.0.0.1", s.port()));
    const auto answer = try_request(*held.back(), tunnel);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
  }
  {
    Connection late("127.0.0.1", s.port());
    const auto answer = try_request(late, tunnel);
    ASSERT_TRUE(answer);
    // Whether a request comes from outside is known once its head is read, so this refusal can be
    // a proper answer, unlike the silent close at the total cap.
    EXPECT_EQ(answer->status, 503u);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(late.wait_closed());
  }
  EXPECT_EQ(s.router().admitted().size(), 2u) << "the refused head never reached the router";
  // The desk's own view, from the same loopback, is not outside's to starve.
  for (int i = 0; i < 3; ++i) {
    const auto desk = phone_client::get(s.port(), "/desk");
    ASSERT_TRUE(desk);
    EXPECT_EQ(desk->status, 200u);
  }
  // Destroying the connection gives its place back, but only after the server has noticed the
  // close; hence the retrying check that follows.
  held.pop_back();
  EXPECT_TRUE(eventually_answered(s.port(), tunnel, 200u)) << "a place given back serves the tunnel again";
}

TEST(PhoneServeCaps, a_connection_past_the_total_is_closed_unanswered_until_a_place_comes_back) {
  // Three loopback connections fit although the two smaller caps are 1 and 2, so the total of 3 is
  // the one that stops the fourth.
  Served s({}, "127.0.0.1", 0, {}, server::ConnCaps{3, 1, 2});
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Connection>("127.0.0.1", s.port()));
    const auto answer = try_request(*held.back(), get_request("/held"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
  }
  {
    Connection extra("127.0.0.1", s.port());
    // No answer is expected, not even a 503. The admitted count below confirms that the extra
    // request did not reach the router.
    EXPECT_FALSE(try_request(extra, get_request("/extra")));
  }
  EXPECT_EQ(s.router().admitted().size(), 3u);
  // The held ones are untouched and keep being served.
  const auto again = try_request(*held.front(), get_request("/again"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200u);
  held.pop_back();
  EXPECT_TRUE(eventually_answered(s.port(), get_request("/after"), 200u));
}

// ---------------------------------------------------------------------------
// Private client addresses, in a network namespace of the test's own: the
// addresses below exist only on that namespace's loopback device.

void run_in_namespace(const std::string& test, const std::vector<std::string>& addresses) {
  netns::run("PhoneServeNamespaceIntegration." + test, addresses);
}

TEST(PhoneServeNamespaceIntegration, private_peers_are_inside_and_loopback_with_a_public_host_is_outside) {
  run_in_namespace("inside_the_namespace", {"10.7.0.1/8", "192.168.7.1/24"});
}

TEST(PhoneServeNamespaceIntegration, caps_per_address_and_from_outside_leave_the_shop_network_served) {
  // Two private networks stand for the shop, and two public addresses from different ranges stand
  // for outside hosts.
  run_in_namespace("caps_in_the_namespace", {"10.7.0.1/8", "192.168.7.1/24", "203.0.113.9/32", "198.51.100.9/32"});
}

TEST(PhoneServeNamespaceIntegration, caps_in_the_namespace) {
  if (!netns::inside()) GTEST_SKIP() << "runs only in its own network namespace";
  Served s({}, "0.0.0.0", 0, {}, server::ConnCaps{8, 2, 2});
  // Hands the open connection back with the verdict, so the caller decides whether its place stays
  // taken. Where only the verdict is used, the connection closes at the end of that statement.
  const auto ask = [&](const std::string& from) {
    auto c = std::make_unique<Connection>("10.7.0.1", s.port(), from);
    // The Host is the server's private address, so it is the client's source address that decides
    // between inside and outside.
    const auto answer = try_request(*c, "GET /api/shop HTTP/1.1\r\nHost: 10.7.0.1:" + std::to_string(s.port()) + "\r\n\r\n");
    return std::make_pair(std::move(c), answer.has_value() && answer->status == 200u);
  };
  std::vector<std::unique_ptr<Connection>> held;
  // Two connections from one phone fill that address's cap of 2, and two from one public host fill
  // the outside share of 2. Four of the eight places are then taken, so the total plays no part in
  // the refusals below.
  for (const std::string from : {"192.168.7.1", "192.168.7.1", "203.0.113.9", "203.0.113.9"}) {
    auto [c, answered] = ask(from);
    EXPECT_TRUE(answered) << from;
    held.push_back(std::move(c));
  }
  EXPECT_FALSE(ask("192.168.7.1").second) << "a phone past its address's cap";
  // This address holds no connection yet, so its own cap cannot be the reason; the outside share
  // is already used up by the other public host.
  EXPECT_FALSE(ask("198.51.100.9").second) << "another outside host past the outside share";
  EXPECT_TRUE(ask("10.7.0.1").second) << "the shop network is still served";
}

TEST(PhoneServeNamespaceIntegration, inside_the_namespace) {
  if (!netns::inside()) GTEST_SKIP() << "runs only in its own network namespace";
  Served s({}, "0.0.0.0");
  const std::string at = ":" + std::to_string(s.port());
  {
    // The third argument is the address the client connects from.
    Connection c("10.7.0.1", s.port(), std::string("192.168.7.1"));
    c.send("GET /api/shop HTTP/1.1\r\nHost: 10.7.0.1" + at + "\r\n\r\n");
    ASSERT_TRUE(c.read_answer());
  }
  {
    Connection c("127.0.0.1", s.port());
    c.send("GET /api/shop HTTP/1.1\r\nHost: shop.example.com\r\n\r\n");
    ASSERT_TRUE(c.read_answer());
  }
  const auto seen = s.router().admitted();
  // The first connection was answered before the second was opened, so the entries are in a known
  // order: the private peer first, then loopback.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].peer && seen[1].peer);
  EXPECT_EQ(seen[0].peer->ip, "192.168.7.1");
  EXPECT_FALSE(server::from_outside(seen[0]));
  EXPECT_EQ(seen[1].peer->ip, "127.0.0.1");
  // The peer is loopback, yet the verdict is outside, because the Host is a public name. The
  // address alone would not tell this request from one made at the desk.
  EXPECT_TRUE(server::from_outside(seen[1]));
  // The serve task judged each once and handed its verdict on.
  EXPECT_EQ(seen[0].outside, std::optional<bool>(false));
  // Compared as an optional, so a verdict that was never filled in fails the check as well as a
  // wrong one.
  EXPECT_EQ(seen[1].outside, std::optional<bool>(true));
}

}  // namespace
