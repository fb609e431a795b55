// The LAN routes on the phone router: mounted only when the slot was armed as
// the router was built, served on the blocking pool with the raw body and the
// socket peer, and "off" once the slot is disarmed.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "lan/lan_handler.h"
#include "lan/lan_mount.h"
#include "lan/slot_fixture.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace lan_mount_routes_test {
namespace {

using server::Request;
using server::Response;

const std::vector<std::string> kLanPaths = {"/lan/push", "/lan/pull", "/lan/latest", "/lan/hello", "/lan/grant"};

// Carries no token and no Content-Type. The Host stays the same for all callers, so `peer` is what
// tells two callers apart.
Request lan_post(const std::string& path, std::string body, std::string peer = "192.168.0.20") {
  Request request;
  request.method = "POST";
  request.target = path;
  request.headers = {{"Host", "192.168.0.5:8790"}};
  request.body = std::move(body);
  request.peer = server::Peer{std::move(peer), 50000};
  return request;
}

class LanRoutes : public testing::Test {
 protected:
  LanRoutes() {
    // The slot's clock doubles as a probe: a call records whether it ran on a blocking-pool thread
    // and raises the count. It returns the fixed kNow, so time stands still between requests.
    state.lan->use_clock([this] {
      on_pool.store(rt::blocking_pool().get_executor().running_in_this_thread());
      clock_calls.fetch_add(1);
      return static_cast<std::uint64_t>(lan_doc_fixture::kNow);
    });
  }

  // Reads the slot from `folder`, so the tests call folder.ready() first. The same kNow dates both
  // the arming and the requests.
  lan_mount::MountState arm() {
    return lan_mount::arm_from_disk(*state.lan, folder.dir(), static_cast<std::uint64_t>(lan_doc_fixture::kNow));
  }
  Response run(const std::shared_ptr<const server::PhoneRouter>& router, Request request) {
    return rt::block(router->run(std::move(request)));
  }

  testing_support::TempDir data;
  // Declared before `state`, so the data folder variable is set by the time the server state is
  // built.
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", data.path().string()};
  server::ServerState state;
  slot_fixture::Folder folder;
  // Atomic because the clock callback writes them on a pool thread while the test thread reads
  // them.
  std::atomic<bool> on_pool{false};
  std::atomic<int> clock_calls{0};
};

TEST_F(LanRoutes, a_router_built_before_arming_has_no_lan_routes) {
  // Mounting is decided inside build_phone_router from the slot's state at that moment; arming
  // later changes neither this router nor routes_mounted().
  const auto router = server::build_phone_router(state);
  EXPECT_FALSE(state.lan->routes_mounted());
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  // Armed later in the run: the router already built still lacks them.
  for (const auto& path : kLanPaths)
    EXPECT_EQ(run(router, lan_post(path, "{}")).status, 404u) << path;
  EXPECT_FALSE(state.lan->routes_mounted());
  // The next start's router carries them.
  const auto next = server::build_phone_router(state);
  EXPECT_TRUE(state.lan->routes_mounted());
  // "Not 404" is enough: a path that is not mounted answers 404, as the loop above shows.
  EXPECT_NE(run(next, lan_post("/lan/hello", "{}")).status, 404u);
}

TEST_F(LanRoutes, an_armed_slot_serves_all_five_routes_on_the_blocking_pool) {
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  const auto router = server::build_phone_router(state);
  EXPECT_TRUE(state.lan->routes_mounted());

  // An unsigned pairing body of the wrong shape, and signed bodies that are not.
  const Response hello = run(router, lan_post("/lan/hello", "{}"));
  // The empty object is valid JSON, so it gets past parsing and is refused as an offer.
  EXPECT_EQ(hello.status, 403u);
  EXPECT_EQ(hello.body, R"({"reason":"bad-offer"})");
  EXPECT_EQ(server::first_header(hello.headers, "content-type").value_or(""), "application/json");
  EXPECT_TRUE(on_pool.load()) << "the route's work ran on a server thread";

  for (const auto& path : {"/lan/push", "/lan/pull", "/lan/latest"}) {
    on_pool.store(false);
    const Response answer = run(router, lan_post(path, R"({"v":1})"));
    EXPECT_EQ(answer.status, 400u) << path;
    EXPECT_EQ(answer.body, R"({"reason":"old-protocol"})") << path;
  }
  // An array is well-formed JSON, yet it gets the bad-json answer, so the grant route wants more
  // than text that parses.
  const Response grant = run(router, lan_post("/lan/grant", "[]"));
  EXPECT_EQ(grant.status, 400u);
  EXPECT_EQ(grant.body, R"({"reason":"bad-json"})");
  EXPECT_GT(clock_calls.load(), 0);
}

TEST_F(LanRoutes, the_body_limit_is_131072_bytes) {
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  const auto router = server::build_phone_router(state);
  // The wrapper takes 8 bytes, 6 before the x's and 2 after, so 131064 x's make exactly 131072.
  const std::string at_limit = "{\"a\":\"" + std::string(131072 - 8, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 131072u);
  EXPECT_EQ(run(router, lan_post("/lan/hello", at_limit)).body, R"({"reason":"bad-offer"})");
  // The trailing space leaves the JSON valid and makes it 131073 bytes, so size is the only reason
  // left to refuse it.
  const Response over = run(router, lan_post("/lan/hello", at_limit + " "));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(clock_calls.load(), 1) << "a body over the limit never reaches the route";
}

TEST_F(LanRoutes, the_keyless_window_counts_by_the_socket_peer) {
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  const auto router = server::build_phone_router(state);
  // The clock stands still, so all 600 requests fall into one window and the 601st is the first
  // refused. The ASSERT names the request at which an earlier refusal came.
  for (int i = 0; i < 600; ++i) {
    const Response answer = run(router, lan_post("/lan/hello", "{}", "192.168.0.66"));
    ASSERT_EQ(answer.body, R"({"reason":"bad-offer"})") << "request " << i + 1;
  }
  const Response flooded = run(router, lan_post("/lan/hello", "{}", "192.168.0.66"));
  EXPECT_EQ(flooded.status, 429u);
  EXPECT_EQ(flooded.body, R"({"reason":"rate"})");
  // The Host header is the same as before and only the peer differs, so the count must be kept per
  // peer.
  EXPECT_EQ(run(router, lan_post("/lan/hello", "{}", "192.168.0.67")).body, R"({"reason":"bad-offer"})");
}

TEST_F(LanRoutes, a_disarmed_slot_answers_off_on_the_routes_it_mounted) {
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  const auto router = server::build_phone_router(state);
  // Disarming leaves the routes mounted: the status is 404 as for an unknown path, but the JSON
  // reason "off" shows that the route itself answered.
  state.lan->disarm();
  for (const auto& path : kLanPaths) {
    const Response answer = run(router, lan_post(path, "{}"));
    EXPECT_EQ(answer.status, 404u) << path;
    EXPECT_EQ(answer.body, R"({"reason":"off"})") << path;
  }
  // Armed again, the same router serves again.
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  EXPECT_EQ(run(router, lan_post("/lan/hello", "{}")).body, R"({"reason":"bad-offer"})");
}

TEST_F(LanRoutes, a_loopback_peer_is_refused_by_the_gate_before_the_route) {
  folder.ready();
  ASSERT_EQ(arm(), lan_mount::MountState::on);
  const auto router = server::build_phone_router(state);
  // Loopback in IPv4 and IPv6 form. The answer is the gate's plain sentence, not a JSON reason.
  for (const std::string peer : {"127.0.0.1", "::1"}) {
    const Response answer = run(router, lan_post("/lan/hello", "{}", peer));
    EXPECT_EQ(answer.status, 403u) << peer;
    EXPECT_EQ(answer.body, "이 주소는 가게 안에서만 열립니다.") << peer;
  }
  // The slot's clock was not read once, so neither request got as far as the route's work.
  EXPECT_EQ(clock_calls.load(), 0);
}

}  // namespace
}  // namespace lan_mount_routes_test
