// The owner phone's remote routes under "/api/admin/": the shop computer at a
// glance (node, balance, wallet lock, today's AI allowance), the machine view
// that stands in for a monitor with its start button, and read-only copies of
// the served shop settings and the wallet's assets. Each route first asks
// admin_authed_reason and answers a refusal with 401 and auth_fail_json; after
// that they never answer an error for a part that failed, except the asset
// listing, which has nothing else to show.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// GET "/api/admin/status": {"node", "balance", "lock", "ai"}.
rt::Task<Response> admin_status(ServerState state, Request request);
// GET "/api/admin/machine": {"node_name", "services", "network", "disk", "backup"}.
rt::Task<Response> admin_machine(ServerState state, Request request);
// POST "/api/admin/machine/start": {"services", "health"}, no earlier than
// 1.5 s after the start, so the parts started have a moment to answer.
rt::Task<Response> admin_machine_start(ServerState state, Request request);
// GET "/api/admin/shop": {"shop", "ai"} as served now.
rt::Task<Response> admin_shop(ServerState state, Request request);
// GET "/api/admin/assets": {"assets": [...]}, or 502 {"error"} when the node cannot list them.
rt::Task<Response> admin_assets(ServerState state, Request request);

// POST "/api/admin/backup": the locked zip backup of the desk (documents
// folder, no label, the wallet in): 200 with its record, 400 {"error"} when it
// fails or another backup runs, 423 {"error"} while the desk is locked.
rt::Task<Response> admin_backup(ServerState state, Request request);

// The network object of the machine view for a peer count.
Json machine_network(std::int64_t peers);

// The readiness object of the start answer: the first state that holds for a
// node that answered or not, blocks behind, IPFS answering, the phone link and
// the tunnel.
Json machine_health(bool node, std::int64_t behind, bool ipfs, bool phone, bool tunnel);

}  // namespace server

namespace admin_routes {

using RouteFn = rt::Task<server::Response> (*)(server::ServerState state, server::Request request);

// The handler of an owner route-table name ("server::admin_status", ...), or
// nothing when it is not one of these.
std::optional<RouteFn> find(std::string_view handler);

}  // namespace admin_routes
