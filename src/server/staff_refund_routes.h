// The staff phone's refund tab: the limits it shows and the refund itself.
// Both are reached only as the inner request of a sealed envelope and check
// who asks themselves; the refund stops while the desk's app lock is on. The
// refund's checks, journal and send are the shop's staff refund; this module
// only wires the phone to it.
#pragma once

#include "common/core.h"
#include "server/order_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "shop/refund_staff.h"

namespace server {

// The sentence of the app lock's refusal (423).
inline constexpr std::string_view kRefundAppLocked =
    "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.";

// GET "/api/staff/refund/limits"
rt::Task<Response> staff_refund_limits_route(const ServerState& state, Request request,
                                             order_routes::RouteInputs inputs);
// POST "/api/staff/refund"
rt::Task<Response> staff_refund_route(const ServerState& state, Request request,
                                      order_routes::RouteInputs inputs);

}  // namespace server
