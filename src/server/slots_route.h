// The customer's question before an order that takes the shop's time: does
// the cart need a start, and which starts of the coming week are free. The
// length always comes from the shop's own menu, never from the phone.
#pragma once

#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// POST "/api/slots": {"items", "tz_offset_min" (0)} → {"needed": false}, or
// {"needed": true, "minutes", "days": [{"day", "slots"}]}.
rt::Task<Response> api_slots(const ServerState& state, Request request, order_routes::RouteInputs inputs);

}  // namespace server
