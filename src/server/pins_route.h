// GET "/api/pins": which asset files this computer wants kept, for another
// computer of the same owner (see assets/peer_computers.h). Asked without a
// role token; it names assets and their files only.
#pragma once

#include "server/order_routes.h"

namespace server {

// {"items": [{"asset", "cid"}, ...]} or {"error": text, "items": []} with status 200.
rt::Task<Response> api_pins(const ServerState& state, Request request, order_routes::RouteInputs inputs);

}  // namespace server
