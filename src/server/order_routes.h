// The customer, staff and desk routes of the order book (menu orders, their
// payments and states, offer claims, wait lists, booking slots, the customer
// pages): each route-table name they answer maps to one handler here. The
// router asks this table first and answers 503 "not ready" only for names no
// library has yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "server/phone_http.h"
#include "server/phone_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace order_routes {

// What the router decoded before the handler runs: the query map (routes that
// read one; a malformed map was already refused), the JSON body (routes that
// read one; discarded otherwise) and the value of a "{name}" path segment.
struct RouteInputs {
  std::optional<server::QueryMap> query;
  Json body;
  std::string path_value;
  // The phone wallet's routes: the request's deadline, by which their
  // reading node calls give up (companion::Local(until)).
  std::optional<std::chrono::steady_clock::time_point> until = {};
};

// A handler borrows the state, which its caller keeps for the handler's whole
// task (the router holds it as long as any request runs), and gets its own
// request and inputs. Borrowed, not copied: a copy takes and drops a
// reference on each of the state's handles, on every request.
using RouteFn = rt::Task<server::Response> (*)(const server::ServerState& state, server::Request request,
                                               RouteInputs inputs);

// The handler of route-table name `handler` ("server::api_order", ...), or
// nothing when no order route answers that name.
std::optional<RouteFn> find(std::string_view handler);

// The order routes' clock, Unix seconds: quotes, the intake limit, the sweep's
// gap, paid times and the day of a ticket all read it. The system clock unless
// a test or benchmark set another (nullptr gives the system clock back), so a
// whole day of orders can run without waiting it out.
std::int64_t now();
void set_clock_for_tests(std::function<std::int64_t()> clock);

}  // namespace order_routes
