// The public shop routes: what a customer's phone loads about this shop (menu,
// colours, stock left, open state, the assistant's state, a profile's content
// kind, map links) and the desk command that hands the shop settings to the
// phone server. None needs a role token; each answers JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/core.h"
#include "server/order_routes.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

inline constexpr std::string_view kNoCid = "cid 없음";

// GET "/api/shop": {"shop", "ai", "theme", "left", "open"}, always 200.
rt::Task<Response> api_shop(ServerState state, Request request, order_routes::RouteInputs inputs);
// GET "/api/ai-status": {"awake"}.
rt::Task<Response> api_ai_status(ServerState state, Request request, order_routes::RouteInputs inputs);
// GET "/api/shop-profile?cid=": the content kind of one identifier.
rt::Task<Response> api_shop_profile(ServerState state, Request request, order_routes::RouteInputs inputs);
// GET "/api/directions?lat=&lon=&label=": six map-app links, 400 [] at (0, 0).
rt::Task<Response> api_directions(ServerState state, Request request, order_routes::RouteInputs inputs);

// The node-readiness answer all concurrent customer requests share: while one
// call to the node is under way, every other caller waits for its answer
// instead of asking again. `ask` replaces the node call (nullptr restores it),
// for tests.
rt::Task<std::pair<bool, std::string>> shared_node_readiness();
void set_readiness_for_tests(std::function<rt::Task<std::pair<bool, std::string>>()> ask);
// How many callers wait on the readiness call under way (for tests).
std::size_t readiness_joined_for_tests();

// Replaces the published shop settings and AI provider. Stock figures the
// owner did not touch since the editor loaded ("stock_seen") keep the live
// count, so pieces sold meanwhile are not given back. kLockFailed when a
// field cannot be locked.
Result<void> publish_shop(const ServerState& state, Json shop, std::string ai_provider);

// The handler of a route-table name this module answers, or nothing.
std::optional<order_routes::RouteFn> find_shop_route(std::string_view handler);

// Registers `publish_shop`.
void register_shop_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
