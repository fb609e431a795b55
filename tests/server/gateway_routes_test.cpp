// The IPFS relay and content-kind routes against a gateway double, through
// the phone router as a phone's request reaches it: what is passed to the
// gateway (re-encoded path, kept or dropped query), the three answer
// headers, the failure statuses (refused, bad status, silent, oversized or
// cut-short bodies), the bound on relays running at once and how their turns
// are shared between shop phones, the desk and outside clients.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/json.h"
#include "doubles/gateway_double.h"
#include "phone_client.h"
#include "server/ipfs_relay.h"
#include "server/phone_router.h"
#include "serving.h"
#include "support/testing.h"

namespace gateway_routes_test {
namespace {

using doubles::GatewayDouble;
using server::Request;
using server::Response;
using testing_support::EnvGuard;

// Made of letters and digits only, so re-encoding leaves it unchanged and one string serves both
// as the phone's path and as the gateway's scripted path.
const std::string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// A GET as a phone on the shop network sends it. Range and If-None-Match are there so a test can
// show that they stop at the relay. The ip argument becomes the peer address, which decides whose
// share of the turns the request counts against.
Request phone_get(std::string target, std::string ip = "192.168.0.20") {
  Request request;
  request.method = "GET";
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}, {"Range", "bytes=0-9"}, {"If-None-Match", "\"x\""}};
  request.peer = server::Peer{std::move(ip), 50000};
  return request;
}

constexpr std::string_view kTunnelHost = "shop-x.trycloudflare.com";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps order and duplicates, so comparing the result with a list also fails on a header too many,
// not just on a missing one.
Pairs pairs(const std::vector<server::Header>& headers) {
  Pairs out;
  for (const auto& header : headers)
    out.emplace_back(header.name, header.value);
  return out;
}

Pairs relay_headers(const std::string& type) {
  return {
      {"content-type", type}, {"content-security-policy", "sandbox"}, {"x-content-type-options", "nosniff"}};
}

// Members are built in the order they are declared and torn down in reverse. The gateway must come
// first because the environment guard asks it for its port, and the state must come before the
// router that is built from it.
class GatewayRoutes : public testing::Test {
 protected:
  // The limit is set through a free function and would outlive the fixture, so it is put back
  // here, even for a test that left early on a failed ASSERT.
  ~GatewayRoutes() override { server::set_relay_limit_for_tests(std::nullopt); }
  // The answer as the serve task leaves it once sent: without what it held.
  Response get(const std::string& target, const std::string& ip = "192.168.0.20") {
    Response answer = rt::block(router->run(phone_get(target, ip)));
    // The hold keeps the relay's turn taken. Without this reset an answer still sitting in a
    // test's variable would block the next request from the same phone, which may run only one
    // relay at a time.
    answer.hold.reset();
    return answer;
  }
  // Gateway requests after the first `from`.
  std::vector<std::string> asked(std::size_t from = 0) const {
    // The min keeps the start inside the list: with 2 requests recorded and from = 5, the range
    // starts at the end and the result is empty. The gateway must still exist, so this cannot be
    // called after gateway.reset().
    const auto all = gateway->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  std::unique_ptr<GatewayDouble> gateway = std::make_unique<GatewayDouble>();
  EnvGuard port{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(gateway->port())};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

// Calls relay_target directly, without router or gateway. The path it takes is already
// percent-decoded, and the query is still raw.
TEST(RelayTarget, re_encodes_each_segment_and_keeps_only_known_queries) {
  struct Case {
    std::string path;
    // nullopt means the request had no question mark; an empty string means it had one with
    // nothing after it. Both lead to a target without a query.
    std::optional<std::string> query;
    // nullopt means the path is refused and there is nothing to ask the gateway for.
    std::optional<std::string> target;
  };
  // A query is kept whole or dropped whole: format=car&dag-scope=entity survives, and adding x=1
  // loses all three. An empty piece between two ampersands, a capital in a name or a line break in
  // a value also drops it. For paths, a question mark becomes %3F and so cannot start a query, a
  // non-ASCII letter is escaped byte by byte, and two dots in a row are refused even inside a
  // longer name such as ..Qm1.
  const std::vector<Case> cases = {
      {"Qm1/a b.png", std::nullopt, "/ipfs/Qm1/a%20b.png"},
      {"Qm1/x?format=car", std::nullopt, "/ipfs/Qm1/x%3Fformat%3Dcar"},
      {"Qm1/x\r\nHost: evil", std::nullopt, "/ipfs/Qm1/x%0D%0AHost%3A%20evil"},
      {"Qm1/#frag", std::nullopt, "/ipfs/Qm1/%23frag"},
      {"Qm1/", std::nullopt, "/ipfs/Qm1/"},
      {"Qm1/한.txt", std::nullopt, "/ipfs/Qm1/%ED%95%9C.txt"},
      {"Qm1", "format=car&dag-scope=entity", "/ipfs/Qm1?format=car&dag-scope=entity"},
      {"Qm1", "format=car&dag-scope=entity&x=1", "/ipfs/Qm1"},
      {"Qm1", "download", "/ipfs/Qm1?download"},
      {"Qm1", "filename=a.png&car-scope=all", "/ipfs/Qm1?filename=a.png&car-scope=all"},
      {"Qm1", "", "/ipfs/Qm1"},
      {"Qm1", "format=car&&download=1", "/ipfs/Qm1"},
      {"Qm1", "Format=car", "/ipfs/Qm1"},
      {"Qm1", "filename=a\r\nb", "/ipfs/Qm1"},
      {"Qm1/..", std::nullopt, std::nullopt},
      {"..Qm1", "format=car", std::nullopt},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which outlives the call. The explicit optional
    // type lets both branches of the conditional agree.
    const auto query = c.query ? std::optional<std::string_view>(*c.query) : std::nullopt;
    EXPECT_EQ(server::relay_target(c.path, query), c.target) << c.path << " ? " << c.query.value_or("(none)");
  }
}

TEST_F(GatewayRoutes, relays_the_content_with_the_gateways_type_and_the_three_headers) {
  // The query is part of the scripted key, so this answer is found only if the relay passes
  // format=raw on.
  gateway->script("/ipfs/" + kCid + "/index.html?format=raw",
                  {200, {"Content-Type: text/html; charset=utf-8", "Cache-Control: max-age=9"}, "<p>hi</p>"});
  // Scripted without a Content-Type, to reach the fallback type checked below.
  gateway->script("/ipfs/" + kCid, {200, {}, "raw bytes"});

  Response answer = get("/ipfs/" + kCid + "/index.html?format=raw");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "<p>hi</p>");
  // The whole header list is compared, so this also proves that the gateway's Cache-Control was
  // left out.
  EXPECT_EQ(pairs(answer.headers), relay_headers("text/html; charset=utf-8"));

  answer = get("/ipfs/" + kCid);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "raw bytes");
  // With no type from the gateway the relay answers application/octet-stream.
  EXPECT_EQ(pairs(answer.headers), relay_headers("application/octet-stream"));
  // No phone header (range, validator) reaches the gateway; the recorded
  // request line is all it got besides its own host.
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"GET /ipfs/" + kCid + "/index.html?format=raw", "GET /ipfs/" + kCid}));
}

TEST_F(GatewayRoutes, an_unknown_parameter_drops_the_whole_query) {
  // Only the bare path is scripted. If any part of the query were passed on, the gateway would
  // find no script and the status would be 404.
  gateway->script("/ipfs/" + kCid, {200, {"Content-Type: image/png"}, "png"});
  const Response answer = get("/ipfs/" + kCid + "?format=car&dag-scope=all&x=1");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "png");
  EXPECT_EQ(asked(), std::vector<std::string>{"GET /ipfs/" + kCid});
}

// The name is decoded once and encoded again. %3F and %0D%0A come back as they were, while the
// equals sign and the colon, sent plain by the phone, turn into %3D and %3A. The gateway thus sees
// one request line with no query and no second header.
TEST_F(GatewayRoutes, escaped_query_marks_and_line_breaks_stay_inside_the_name) {
  const Response answer = get("/ipfs/" + kCid + "/a%3Fformat=car%0D%0AX:%20y");
  EXPECT_EQ(answer.status, 404u);  // unscripted at the gateway
  EXPECT_EQ(asked(), std::vector<std::string>{"GET /ipfs/" + kCid + "/a%3Fformat%3Dcar%0D%0AX%3A%20y"});
}

TEST_F(GatewayRoutes, refusals_carry_the_three_headers_and_no_body) {
  gateway->script("/ipfs/Qm500", {500, {"Content-Type: text/html"}, "boom"});
  // The positional fields after the body are: stay silent, announce the length, size of a
  // generated body, and hold until release_held(). One byte past kRelayBodyMax is the smallest
  // body that must be refused.
  gateway->script("/ipfs/Qmhuge",
                  {200, {"Content-Type: video/mp4"}, "", false, true, server::kRelayBodyMax + 1});
  // The same size without an announced length, so the relay can notice the excess only while
  // reading.
  GatewayDouble::Answer endless{200,   {"Content-Type: video/mp4"}, "", false,
                                false, server::kRelayBodyMax + 1};
  gateway->script("/ipfs/Qmendless", endless);
  // The length is given by hand as 100 and the double's own is switched off. The body has 10
  // bytes, so 90 are missing when the connection ends.
  gateway->script("/ipfs/Qmshort",
                  {200, {"Content-Type: image/png", "Content-Length: 100"}, "only ten b", false, false});
  gateway->script("/ipfs/Qmaway", {301, {"Location: https://elsewhere.example/ipfs/Qm1"}, ""});
  // A redirect to a path on the gateway itself, unlike the one above, is followed.
  gateway->script("/ipfs/Qmmoved", {301, {"Location: /ipfs/Qmhere/"}, ""});
  gateway->script("/ipfs/Qmhere/", {200, {"Content-Type: text/html"}, "listing"});

  struct Case {
    std::string target;
    unsigned status;
  };
  // The statuses fall into three groups: 400 when the path is refused before any gateway request,
  // 404 when the gateway gives no usable answer, and 502 when it answers 200 but the body is too
  // long or cut short.
  const std::vector<Case> cases = {
      {"/ipfs/%2e%2E/etc", 400},                        // decodes to ".."
      {"/ipfs/Qm1/..%2Fx", 400}, {"/ipfs/Qm%zz", 400},  // not an escape
      {"/ipfs/Qm%FF", 400},                             // not text
      {"/ipfs/Qm500", 404},      {"/ipfs/Qmunscripted", 404},
      {"/ipfs/Qmaway", 404},     // a redirect off the gateway is not followed
      {"/ipfs/Qmhuge", 502},     // announced past the cap: not read
      {"/ipfs/Qmendless", 502},  // no length, runs past the cap
      {"/ipfs/Qmshort", 502},    // ends before its promised length
  };
  for (const Case& c : cases) {
    const Response answer = get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, "") << c.target;
    // The type is text/plain even where the gateway named another, as the 500 with text/html does.
    EXPECT_EQ(pairs(answer.headers), relay_headers("text/plain")) << c.target;
  }
  // Shows that the 400 cases never reached the gateway. Looking for Qm% catches a bad escape in
  // either form, passed through as Qm%zz or re-encoded as Qm%25zz.
  for (const std::string& line : asked())
    EXPECT_FALSE(line.find("..") != std::string::npos || line.find("Qm%") != std::string::npos) << line;

  const Response moved = get("/ipfs/Qmmoved");
  EXPECT_EQ(moved.status, 200u);
  EXPECT_EQ(moved.body, "listing");
}

TEST_F(GatewayRoutes, a_stopped_gateway_and_a_silent_one_answer_404) {
  // The silent gateway is given up on only when this limit runs out, so a short one keeps the test
  // quick.
  server::set_relay_limit_for_tests(std::chrono::milliseconds(300));
  gateway->script("/ipfs/Qmsilent", {200, {}, "", true});
  EXPECT_EQ(get("/ipfs/Qmsilent").status, 404u);
  gateway.reset();  // nothing listens on the port now
  const Response answer = get("/ipfs/" + kCid);
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(pairs(answer.headers), relay_headers("text/plain"));
}

TEST_F(GatewayRoutes, at_most_four_relays_run_and_the_rest_wait_their_turn) {
  // Six shop phones, each its own address: only the total bounds them.
  constexpr std::size_t kAsked = server::kRelayRunning + 2;
  // The last field holds each answer back until release_held(), which keeps the first relays
  // running while the test counts them.
  for (std::size_t i = 0; i < kAsked; ++i)
    gateway->script("/ipfs/Qmheld" + std::to_string(i),
                    {200, {"Content-Type: image/png"}, "png", false, true, 0, true});
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. An empty slot afterwards means that no answer was stored.
  std::vector<std::optional<Response>> answers(kAsked);
  std::vector<std::thread> phones;
  for (std::size_t i = 0; i < kAsked; ++i)
    phones.emplace_back([&, i] {
      answers[i] = get("/ipfs/Qmheld" + std::to_string(i), "192.168.0." + std::to_string(20 + i));
    });

  // The deadline only stops the loop from hanging; if it passes, the checks below report the
  // shortfall.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (gateway->requests().size() < server::kRelayRunning && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The held ones keep their permits until the gateway answers.
  EXPECT_EQ(server::relay_permits_free(), 0u);
  // Gives a fifth relay time to show itself at the gateway if the bound did not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The checks before the join are EXPECT and not ASSERT: an early return would destroy threads
  // that are still joinable, which ends the whole process.
  EXPECT_EQ(gateway->requests().size(), server::kRelayRunning);

  // Has to come before the joins, since every phone thread waits on a held answer or on a turn
  // that such an answer frees.
  gateway->release_held();
  for (auto& phone : phones)
    phone.join();
  EXPECT_EQ(gateway->requests().size(), kAsked);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body, "png");
  }
  // All turns are back although the answers are still alive in the vector, because get() dropped
  // what each of them held.
  EXPECT_EQ(server::relay_permits_free(), server::kRelayRunning);
}

// A phone that asks for a large file and reads nothing, with a receive
// buffer so small that the answer stays stuck in the server's write.
class SlowReader {
 public:
  // `extra`: header lines after the Host, each ending in CRLF.
  SlowReader(std::uint16_t port, const std::string& target, std::string_view host = "192.168.0.5:8790",
             const std::string& extra = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, since TCP settles its window scaling during the handshake and a later
    // change may not shrink what the server can send.
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure is recorded and not thrown, so each caller has to check connected() before relying
    // on the reader.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    // The last CRLF is the blank line that ends the headers. That is why each extra line must
    // bring its own CRLF, and why an empty extra still gives a complete request.
    const std::string ask =
        "GET " + target + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + extra + "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would kill the test run.
    // A partial send counts as a failure too, so connected_ also means that the whole request went
    // out.
    connected_ = connected_ && ::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size());
  }
  // Closing is how a test lets go: the server's stuck write to this socket then fails and its turn
  // is freed.
  ~SlowReader() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice. Tests keep the readers
  // behind unique_ptr for this reason.
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Waits for a state the server reaches on its own threads; the bound only
// keeps a broken build from hanging the run.
template <class Fn>
bool eventually(Fn done) {
  // The state is tested before the clock, so one that is already reached returns at once without a
  // sleep.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(GatewayRoutes, phones_that_read_nothing_make_the_desk_hold_at_most_four_bodies) {
  // Far more than the two sockets between the server and a phone buffer.
  constexpr std::uint64_t kBody = std::uint64_t{16} << 20;
  constexpr std::size_t kPhones = server::kRelayRunning + 2;
  gateway->script("/ipfs/Qmbig", {200, {"Content-Type: video/mp4"}, "", false, true, kBody});
  // A real server on a socket is needed here, because a body can only get stuck in a write when
  // there is a connection to write to.
  serving::Serving served(router);
  // The peak covers everything since the last reset, including earlier tests in the same process.
  server::reset_relay_peak_for_tests();
  // Four turns of 16 MiB each make 64 MiB, the most that may be held at once.
  const std::uint64_t bound = server::kRelayRunning * kBody;

  std::vector<std::unique_ptr<SlowReader>> phones;
  for (std::size_t i = 0; i < kPhones; ++i) {
    // These readers connect over loopback with the shop's Host and so count as the desk, which may
    // use every turn. Only the total bound is at work.
    phones.push_back(std::make_unique<SlowReader>(served.port(), "/ipfs/Qmbig"));
    ASSERT_TRUE(phones.back()->connected());
  }
  // Four bodies sit in writes that do not move; the other two phones wait
  // for a turn instead of fetching a body of their own.
  ASSERT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    // The second half ends the wait as soon as the bound is broken, so the check below fails at
    // once and not after a minute.
    return (held.bytes == bound && held.waiting == kPhones - server::kRelayRunning) || held.peak > bound;
  }));
  EXPECT_LE(server::relay_held().peak, bound);
  EXPECT_EQ(gateway->requests().size(), server::kRelayRunning);

  // The stuck writes fail once their phones go, and each turn passes on.
  phones.clear();
  // The two waiting requests still get their turn and ask the gateway although their phones are
  // gone, which brings the count from 4 to 6.
  ASSERT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    return gateway->requests().size() == kPhones && held.bytes == 0 && held.waiting == 0;
  }));
  EXPECT_LE(server::relay_held().peak, bound);
  EXPECT_TRUE(eventually([] { return server::relay_permits_free() == server::kRelayRunning; }));
}

// A tunnel visitor's header lines, as the tunnel passes them on.
std::string visitor(const std::string& ip) {
  return "cf-connecting-ip: " + ip + "\r\n";
}

TEST_F(GatewayRoutes, turns_are_shared_per_client_and_outside_clients_hold_at_most_two) {
  constexpr std::size_t kAsked = server::kRelayRunning + 2;
  struct Case {
    std::string name;
    // Leaves the target empty; the loop below fills in a path of its own for each request.
    std::function<Request(std::size_t)> ask;  // the i-th of kAsked requests
    // How many of the requests may be at the gateway at once; the rest of kAsked must be waiting.
    std::size_t running;
  };
  const auto tunnel = [](std::string cf) {
    Request request = phone_get("");
    // Replaces all the headers phone_get set, so the shop's Host is gone and the visitor is known
    // only by cf-connecting-ip.
    request.headers = {{"Host", std::string(kTunnelHost)}, {"cf-connecting-ip", std::move(cf)}};
    request.peer = server::Peer{"127.0.0.1", 50000};
    return request;
  };
  // With 6 requests, one shop phone runs 1 and leaves 5 waiting, different shop phones or the desk
  // run 4, and different outside clients run 2. Tunnel visitors count by the address in their
  // header, not by the loopback peer, and those with an empty header share a single client's turn.
  const std::vector<Case> cases = {
      {"one shop phone", [](std::size_t) { return phone_get(""); }, 1},
      {"shop phones", [](std::size_t i) { return phone_get("", "192.168.0." + std::to_string(20 + i)); },
       server::kRelayRunning},
      {"the desk itself", [](std::size_t) { return phone_get("", "127.0.0.1"); }, server::kRelayRunning},
      {"outside addresses",
       [](std::size_t i) { return phone_get("", "203.0.113." + std::to_string(20 + i)); },
       server::kRelayOutside},
      {"tunnel visitors", [&](std::size_t i) { return tunnel("203.0.113." + std::to_string(20 + i)); },
       server::kRelayOutside},
      {"one tunnel visitor", [&](std::size_t) { return tunnel("203.0.113.7"); }, 1},
      {"tunnel visitors unnamed", [&](std::size_t) { return tunnel(""); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayDouble held;  // a fresh one: its answers wait for release_held()
    // The router was built before this change and its requests still reach the new double, so the
    // port is read when a relay runs.
    EnvGuard at{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(held.port())};
    std::vector<std::optional<Response>> answers(kAsked);
    std::vector<std::thread> phones;
    for (std::size_t i = 0; i < kAsked; ++i) {
      const std::string path = "/ipfs/Qmheld" + std::to_string(i);
      held.script(path, {200, {"Content-Type: image/png"}, "png", false, true, 0, true});
      Request request = c.ask(i);
      request.target = path;
      // The request moves into its thread, and mutable lets the body move it on into run(). It
      // does not go through get(), which cannot build a tunnel request.
      phones.emplace_back([&, i, request = std::move(request)]() mutable {
        Response answer = rt::block(router->run(std::move(request)));
        answer.hold.reset();
        answers[i] = std::move(answer);
      });
    }
    // Settled: the ones with a turn are at the gateway, all others wait.
    EXPECT_TRUE(eventually([&] {
      // Both halves are needed: the running count can be right before the later requests have
      // queued up. A failure here does not return, so the release and the joins below still
      // happen.
      return held.requests().size() == c.running && server::relay_held().waiting == kAsked - c.running;
    })) << held.requests().size()
        << " running";
    held.release_held();
    for (auto& phone : phones)
      phone.join();
    EXPECT_EQ(held.requests().size(), kAsked);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200u);
    }
    // Besides checking the result, this is what the next case relies on: it starts with every turn
    // free.
    EXPECT_EQ(server::relay_permits_free(), server::kRelayRunning);
  }
}

TEST_F(GatewayRoutes, slow_readers_from_outside_leave_the_shop_network_its_turns) {
  constexpr std::uint64_t kBody = std::uint64_t{16} << 20;
  gateway->script("/ipfs/Qmbig", {200, {"Content-Type: video/mp4"}, "", false, true, kBody});
  gateway->script("/ipfs/Qmsmall", {200, {"Content-Type: image/png"}, "png"});
  serving::Serving served(router);

  std::vector<std::unique_ptr<SlowReader>> visitors;
  for (std::size_t i = 0; i < server::kRelayRunning; ++i) {
    visitors.push_back(std::make_unique<SlowReader>(served.port(), "/ipfs/Qmbig", kTunnelHost,
                                                    visitor("203.0.113." + std::to_string(20 + i))));
    ASSERT_TRUE(visitors.back()->connected());
  }
  // Four visitors ask and two may run, so two are left waiting.
  const std::size_t left_waiting = server::kRelayRunning - server::kRelayOutside;
  ASSERT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    return held.bytes == server::kRelayOutside * kBody && held.waiting == left_waiting;
  }));
  EXPECT_EQ(gateway->requests().size(), server::kRelayOutside);

  // Goes straight to the router in this process and is still bound by the same turns as the served
  // requests, since both use one relay state.
  const Response shop = get("/ipfs/Qmsmall");
  EXPECT_EQ(shop.status, 200u);
  EXPECT_EQ(shop.body, "png");
  // The two visitors are still in line, so the shop's request neither waited behind them nor let
  // one of them through.
  EXPECT_EQ(server::relay_held().waiting, left_waiting) << "the shop's turn came from its own share";

  visitors.clear();
  EXPECT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    return held.bytes == 0 && held.waiting == 0 && server::relay_permits_free() == server::kRelayRunning;
  }));
  // All four visitors' requests reach the gateway in the end, and the shop's makes five.
  EXPECT_EQ(gateway->requests().size(), server::kRelayRunning + 1);
}

TEST_F(GatewayRoutes, one_visitors_slow_readers_hold_one_turn_while_another_visitor_is_served) {
  constexpr std::uint64_t kBody = std::uint64_t{16} << 20;
  constexpr std::size_t kReaders = 3;
  gateway->script("/ipfs/Qmbig", {200, {"Content-Type: video/mp4"}, "", false, true, kBody});
  gateway->script("/ipfs/Qmsmall", {200, {"Content-Type: image/png"}, "png"});
  serving::Serving served(router);

  std::vector<std::unique_ptr<SlowReader>> readers;
  for (std::size_t i = 0; i < kReaders; ++i) {
    // All three readers name the same visitor, so one body is held and two requests wait, although
    // outside clients together may hold two turns.
    readers.push_back(
        std::make_unique<SlowReader>(served.port(), "/ipfs/Qmbig", kTunnelHost, visitor("203.0.113.7")));
    ASSERT_TRUE(readers.back()->connected());
  }
  ASSERT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    return held.bytes == kBody && held.waiting == kReaders - 1;
  }));
  EXPECT_EQ(gateway->requests().size(), 1u);

  // A different visitor address takes the second outside turn, while the first visitor's two
  // requests stay in line.
  phone_client::Connection other("127.0.0.1", served.port());
  other.send("GET /ipfs/Qmsmall HTTP/1.1\r\nHost: " + std::string(kTunnelHost) + "\r\n" +
             visitor("203.0.113.8") + "\r\n");
  const auto answer = other.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "png");
  EXPECT_EQ(server::relay_held().waiting, kReaders - 1);

  readers.clear();
  EXPECT_TRUE(eventually([&] {
    const auto held = server::relay_held();
    return held.bytes == 0 && held.waiting == 0 && server::relay_permits_free() == server::kRelayRunning;
  }));
  EXPECT_EQ(gateway->requests().size(), kReaders + 1);
}

TEST_F(GatewayRoutes, the_kind_route_refuses_anything_but_a_plain_identifier) {
  // The identifier is checked after decoding, so %2F counts as a slash and %201 as a space and a
  // digit. 81 characters is one past the longest accepted; the next test passes with 80.
  for (const std::string& query :
       std::vector<std::string>{"", "?cid=", "?other=Qm1", "?cid=" + std::string(81, 'a'), "?cid=Qm%2F1",
                                "?cid=Qm-1", "?cid=Qm%201"}) {
    const Response answer = get("/api/ipfs-kind" + query);
    EXPECT_EQ(answer.status, 400u) << query;
    // Compared as parsed JSON, so spacing and escaping of the text do not matter.
    EXPECT_EQ(Json::parse(answer.body), Json::parse(R"({"error": "cid 없음"})")) << query;
  }
  // Every refusal above happened before anything was asked of the gateway.
  EXPECT_TRUE(gateway->requests().empty());
  EXPECT_EQ(get("/api/ipfs-kind?cid=%zz").status, 400u);  // the router's query reader
}

TEST_F(GatewayRoutes, the_kind_route_names_what_the_inspection_saw) {
  const std::string eighty(80, 'b');
  struct Case {
    std::string cid;
    // Header lines the gateway sends for this cid. The bodies are empty, so the kind has to come
    // from the type.
    std::vector<std::string> head;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"Qmpdf", {"Content-Type: application/pdf"}, "book"},
      {"Qmhtml", {"Content-Type: text/html"}, "web"},
      {"Qmmp3", {"Content-Type: audio/mpeg"}, "audio"},
      {"Qmmp4", {"Content-Type: video/mp4"}, "video"},
      {"Qmpng", {"Content-Type: image/png"}, "image"},
      {"Qmzip", {"Content-Type: application/zip"}, "other"},
      {eighty, {"Content-Type: image/jpeg"}, "image"},
  };
  for (const Case& c : cases) {
    gateway->script("/ipfs/" + c.cid, {200, c.head, ""});
    const Response answer = get("/api/ipfs-kind?cid=" + c.cid);
    EXPECT_EQ(answer.status, 200u) << c.cid;
    EXPECT_EQ(answer.body, R"({"kind":")" + c.kind + R"("})") << c.cid;
  }
  EXPECT_EQ(get("/api/ipfs-kind?cid=Qmmissing").body, R"({"kind":"other"})");  // the gateway does not have it
  // Qmpdf was named a book while the gateway was up, so the image below comes from the failure and
  // not from a remembered result. A gateway that answers 404 gives other, which is a different
  // case.
  gateway.reset();
  EXPECT_EQ(get("/api/ipfs-kind?cid=Qmpdf").body, R"({"kind":"image"})");  // the inspection failed
}

}  // namespace
}  // namespace gateway_routes_test
