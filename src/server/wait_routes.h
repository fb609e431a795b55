// The customer's routes to the group-buy waiting lists and parcel records:
// joining a sold-out item's line, asking about and leaving one's own entry,
// and the parcel of a group-buy order. The routes keep nothing; the lines,
// their offers and the parcels are the group-buy service's. Joining counts
// against the shop-wide intake limit that order intake uses.
#pragma once

#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// POST "/api/wait": {"item", "qty" (1), "name" (""), "contact"} → {"id", "key"}.
rt::Task<Response> api_wait_add(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// GET "/api/wait?id=&k=" → the entry's {"item", "qty", "state", "until", "position"}.
rt::Task<Response> api_wait_state(const ServerState& state, Request request,
                                  order_routes::RouteInputs inputs);
// POST "/api/wait/cancel": {"id", "k"} → {"ok": true}.
rt::Task<Response> api_wait_cancel(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);
// GET "/api/ship?a=" → the parcel record of the order.
rt::Task<Response> api_ship(const ServerState& state, Request request, order_routes::RouteInputs inputs);

}  // namespace server
