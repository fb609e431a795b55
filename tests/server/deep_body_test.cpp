// Bodies nested far deeper than any document, sent over the phone server's
// real socket to every route a phone without a token can send a body to: each
// is refused with the answer the route gives a body it cannot parse, and the
// server goes on answering. Before the shared reader refused them, one such
// body took the whole program down.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "phone_client.h"
#include "server/nostr_routes.h"
#include "server/phone_router.h"
#include "server/phone_routes.h"
#include "server/plain_member_gate.h"
#include "server/seal_route.h"
#include "server/server_state.h"
#include "serving.h"
#include "support/testing.h"

namespace deep_body_test {
namespace {

constexpr std::string_view kSealed = "/api/scan/sealed";
constexpr std::string_view kPublish = "/api/nostr/publish";

struct BodyRoute {
  std::string path;
  std::size_t limit = 0;  // the most body bytes the route reads
};

// Every POST route of the table that reads a body and that a phone without a
// role token reaches in the clear: the public and phone wallet routes the
// inner gate lets through, and the sealed route whose envelope comes plain.
std::vector<BodyRoute> body_routes() {
  const server::ServerState state;
  std::vector<BodyRoute> out;
  for (const server::RouteRow& row : server::phone_route_table()) {
    if (row.method != "POST" || row.body == server::RouteBody::None || row.group == server::RouteGroup::Lan)
      continue;
    server::Request plain;
    plain.method = "POST";
    plain.target = std::string(row.pattern);
    plain.headers = {{"Host", "127.0.0.1:8790"}, {"Origin", "http://127.0.0.1:8790"}};  // as post() sends
    plain.peer = server::Peer{"127.0.0.1", 50000};
    if (server::plain_member_gate(state, plain) && row.pattern != kSealed) continue;
    std::size_t limit = server::group_body_limit(row.group);
    if (row.pattern == kSealed) limit = server::kSealedBodyMax;
    if (row.pattern == kPublish) limit = server::kPublishBodyMax;
    out.push_back({std::string(row.pattern), limit});
  }
  return out;
}

// `levels` arrays one inside the other, closed: valid JSON.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

class DeepBody : public testing::Test {
 protected:
  DeepBody() {
    **state.owner_token->lock() = std::string(64, 'a');
    **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    **state.shop->lock() = Json{{"name", "카페"}};
  }

  // One POST on its own connection, as the desk's own page on this computer
  // sends it (the one sender the token-less publish route reads a body from).
  phone_client::Answer post(const std::string& path, const std::string& body) {
    phone_client::Connection c("127.0.0.1", served.port());
    c.send("POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1:8790\r\nOrigin: http://127.0.0.1:8790\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    auto answer = c.read_answer();
    if (!answer) throw std::runtime_error("the server closed without answering " + path);
    return *answer;
  }

  bool still_answers() {
    const auto shop = phone_client::get(served.port(), "/api/shop", "127.0.0.1:8790");
    return shop && shop->status == 200;
  }

  testing_support::TempDir data;
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", data.path().string()};
  server::ServerState state;
  serving::Serving served{server::build_phone_router(state)};
};

TEST_F(DeepBody, every_body_route_refuses_100000_levels_as_an_unparsable_body_and_keeps_serving) {
  const std::vector<BodyRoute> routes = body_routes();
  for (const std::string_view named :
       {std::string_view("/api/order"), std::string_view("/api/bug-reports"), std::string_view("/api/claim"),
        std::string_view("/api/chain/send"), kSealed, kPublish})
    ASSERT_TRUE(std::ranges::any_of(routes, [&](const BodyRoute& r) { return r.path == named; })) << named;
  for (const BodyRoute& route : routes) {
    // As deep as the route's limit lets a closed body be, and 100,000 at most.
    const std::size_t levels = std::min<std::size_t>(100'000, route.limit / 2);
    const auto unparsable = post(route.path, R"({"a":)");
    ASSERT_EQ(unparsable.status, 400u) << route.path << ": " << unparsable.body;

    const auto deep = post(route.path, nested(levels));
    EXPECT_EQ(deep.status, 400u) << route.path << " at " << levels << " levels: " << deep.body;
    EXPECT_EQ(deep.body, unparsable.body) << route.path;
    ASSERT_TRUE(still_answers()) << "after " << route.path;
  }
}

TEST_F(DeepBody, a_body_512_levels_deep_still_reaches_the_route) {
  // The order route judges the shape itself: its own 422, not the router's 400.
  const auto at_limit = post("/api/order", nested(512));
  EXPECT_EQ(at_limit.status, 422u) << at_limit.body;
  const auto deeper = post("/api/order", nested(513));
  EXPECT_EQ(deeper.status, 400u) << deeper.body;
}

// Bodies of any shape, valid or not, deep or wide, up to the route's limit:
// each gets an answer and the server answers the next request.
RC_GTEST_FIXTURE_PROP(DeepBody, no_body_up_to_the_routes_limit_stops_the_server, ()) {
  static const std::vector<BodyRoute> routes = body_routes();
  const BodyRoute route = *rc::gen::elementOf(routes);
  // Runs of one piece each; a long run of an opening piece makes a deep body.
  // The keys cannot spell a member a route acts on, so no body reaches the
  // network or the node.
  const auto piece =
      rc::gen::element<std::string>("[", "{\"a\":", "]", "}", ",", "\"", "\\", "\\\"", "1", "\"[{\"", ":",
                                    " ", "null", "\xff", "\xea\xb0\x80", "1e999", "-");
  const auto run = rc::gen::pair(
      piece, rc::gen::oneOf(rc::gen::inRange<std::size_t>(1, 4), rc::gen::inRange<std::size_t>(1, 120'000)));
  const auto runs = *rc::gen::container<std::vector<std::pair<std::string, std::size_t>>>(run);
  std::string body;
  for (const auto& [text, times] : runs) {
    for (std::size_t i = 0; i < times && body.size() < route.limit; ++i)
      body += text;
  }
  body.resize(std::min(body.size(), route.limit));

  const auto answer = post(route.path, body);
  RC_ASSERT(answer.status >= 200u);
  RC_ASSERT(still_answers());
}

}  // namespace
}  // namespace deep_body_test
