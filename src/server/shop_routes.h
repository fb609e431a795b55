// The public shop routes: what a customer's phone loads about this shop (menu,
// colours, stock left, open state, the assistant's state, a profile's content
// kind, map links) and the desk command that hands the shop settings to the
// phone server. None needs a role token; each answers JSON.
#pragma once

#include <chrono>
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

// GET "/api/shop": {"shop", "ai", "theme", "left", "open"}, always 200. A node
// found ready counts as ready for 3 s of the route clock (order_routes::now);
// one not ready is judged again on every request, with one node call unless
// the gateway already knows it would not reach the node. The settings and group-buy
// files and the computer's time zone are looked at once a second of that
// clock: an edit by hand shows within a second, a write of this process and
// a change of data folder at once.
rt::Task<Response> api_shop(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// GET "/api/ai-status": {"awake"}.
rt::Task<Response> api_ai_status(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// GET "/api/shop-profile?cid=": the content kind of one identifier.
rt::Task<Response> api_shop_profile(const ServerState& state, Request request,
                                    order_routes::RouteInputs inputs);
// GET "/api/directions?lat=&lon=&label=": six map-app links, 400 [] at (0, 0).
rt::Task<Response> api_directions(const ServerState& state, Request request,
                                  order_routes::RouteInputs inputs);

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

// The copy of the shop settings the desk publishes: "name" falls back to
// "name_en" when blank, "menu_cid" comes from the settings file (`stored`)
// when the page sent none, "gateway" is the phone server's plain-HTTP
// address ("http://<ip>:<port>") and "rate" starts null.
Json published_copy(Json shop, const Json& stored, const std::string& ip, std::uint16_t port);

// The RVN rate of a currency, replaceable for tests (nullptr restores the
// market rate); and how long a publication waits for it.
void set_publish_rate_for_tests(std::function<rt::Task<Result<Json>>(std::string)> rate);
void set_publish_rate_limit_for_tests(std::chrono::milliseconds limit);
// How many rate look-ups of publications have finished (for tests).
std::size_t publish_rates_done_for_tests();

// The desk's publication: the published copy goes out at once; the rate of a
// currency other than RVN is asked for in the background and put into the
// served copy when it comes within 6 s and the settings were not published
// again meanwhile.
Result<void> publish_from_desk(const ServerState& state, Json shop, std::optional<std::string> ai_provider);

// The handler of a route-table name this module answers, or nothing.
std::optional<order_routes::RouteFn> find_shop_route(std::string_view handler);

// Registers `publish_shop`.
void register_shop_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
