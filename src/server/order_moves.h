// Moving paid orders through the kitchen: the staff and owner phones' order
// lists and their one-step moves, and the desk's own list and free move.
//
// The phones move an order only one step at a time ("paid", "making",
// "ready", "done", forward or back) and only once it is paid, so a tap on a
// stale screen cannot skip the kitchen or serve an unpaid order; a phone that
// says which state it saw is refused when the book has moved on. The desk may
// set any of the four states on any order, and is the one way into the book
// for a payment the book does not hold (it gets the day's next ticket).
//
// Every change is written to the order-state file after the book's lock is
// released; a failed write keeps the move in memory and is reported on
// standard error, the next successful write stores it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "server/order_routes.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

// The four states people move an order through, in kitchen order; none for
// any other text (the comparison is byte for byte).
std::optional<int> paid_step(std::string_view state);

// GET "/api/admin/orders": the wallet's incoming order payments.
rt::Task<Response> admin_orders(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// GET "/api/admin/states": the order book with each order's table, items and
// amount, after the payment sweep (at most once per 4 s shop-wide).
rt::Task<Response> admin_states(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// POST "/api/admin/state": one staff move.
rt::Task<Response> admin_set_state(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

// The desk's move: any of the four states on any order; the order's ticket,
// or the day's next ticket for an address the book does not hold.
Result<std::uint32_t> set_order_state(const ServerState& state, const std::string& address,
                                      const std::string& new_state);
// {"orders": [{"address", "state", "at", "ticket"}, ...]}
Result<Json> order_states(const ServerState& state);

// The desk commands `set_order_state` and `order_states`; the desk's list
// also starts the payment sweep, which the next list shows.
void register_order_move_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
