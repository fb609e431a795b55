// Running one "/lan/" request, and the pairing and latest routes.
//
// The slot's router (below the phone server) hands every LAN request here by
// route number, with the raw body and the socket peer's address, on a thread
// of the blocking pool: all route work (hashing, signature checks, the store's
// file writes) stays off the server's own workers.
//
// Promises:
// - A state that was switched off answers 404 {"reason": "off"} at once.
// - At most four LAN requests are served at once across all five routes; the
//   fifth gets 503 {"reason": "busy"}.
// - A route that ends abnormally answers 500 {"reason": "internal"}; a status
//   outside 100 to 999 is answered as 500.
// - Hello and grant are unsigned: the offer (store id and nonce from the
//   owner's screen) guards them. Latest is a signed request; its nonce is
//   recorded before it is answered, so it cannot be replayed.
#pragma once

#include <cstdint>
#include <string_view>

#include "lan/lan_handler.h"

namespace lan_handler {

// Route numbers as the slot's router passes them: "/lan/push", "/lan/pull",
// "/lan/latest", "/lan/hello", "/lan/grant".
inline constexpr int kRoutePush = 0;
inline constexpr int kRoutePull = 1;
inline constexpr int kRouteLatest = 2;
inline constexpr int kRouteHello = 3;
inline constexpr int kRouteGrant = 4;

// Serves one route (push and pull through lan_exchange::handle, the others
// here), with the in-flight step. Runs on the blocking pool.
LanResponse handle_route(LanServerState& state, int route, std::string_view body, std::string_view peer);

namespace router {

// Runs one request: 404 "off" while the state is switched off, else the
// route's answer; 500 "internal" when it ends abnormally or its status is out
// of range. Call it on the blocking pool; it never throws.
LanResponse run(LanServerState& state, int route, std::string_view body, std::string_view peer) noexcept;

}  // namespace router

}  // namespace lan_handler
