// The public routes that tell phones what the chain says about shops: the
// shop directory (every shop asset with its profile, kept a minute), a
// shop's age on the chain, and this shop's latest notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/order_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

inline constexpr std::string_view kNoShopName = "가게 이름이 없습니다.";
// How long a directory answer is served again.
inline constexpr std::int64_t kDirectorySeconds = 60;
// At most this many notices, each document read for at most kNoticeSeconds
// and kNoticeBytes; one request reads documents for at most kNoticesSeconds
// altogether, so a channel full of unreachable documents cannot hold a
// request open for minutes.
inline constexpr std::size_t kNoticesMax = 10;
inline constexpr std::int64_t kNoticeSeconds = 10;
inline constexpr std::uint64_t kNoticeBytes = 64 * 1024;
inline constexpr std::int64_t kNoticesSeconds = 20;

// GET "/api/shops" (and "/api/chain/shops"): {"shops", "count"}, or 502 {"error"}.
// Requests that find the answer expired while a rebuild is under way share
// that rebuild.
rt::Task<Response> api_shops(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// GET "/api/shop-history?a=": {"asset", "block_height", "since", "pending"}.
rt::Task<Response> api_shop_history(const ServerState& state, Request request,
                                    order_routes::RouteInputs inputs);
// GET "/api/notices": {"notices": [{"title", "body", "image", "time"}...]}, always 200.
rt::Task<Response> api_notices(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// Replaces kNoticesSeconds (0 restores it), for tests.
void set_notices_budget_for_tests(std::int64_t seconds);

// How many directory requests wait on the rebuild under way (for tests).
std::size_t directory_joined_for_tests();

}  // namespace server
