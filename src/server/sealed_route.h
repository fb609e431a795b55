// POST "/api/scan/sealed": the one door through which staff, scanner and owner
// phones reach their routes. The envelope is opened by the sealed route's
// steps (seal_route), and the inner request then runs through the very router
// this route is mounted on, as if it had arrived in the clear but marked as
// sealed and carrying the outer request's inside/outside verdict, so an
// envelope never reaches more than its carrier could. Also the desk commands
// over the seal setting.
#pragma once

#include <functional>

#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

// The sealed answer (HTTP 200 with the reply envelope) or a plain refusal.
// `router` is the router the request came through; the inner request runs
// through it.
rt::Task<Response> api_scan_sealed(ServerState state, const Request& request, const PhoneRouter& router);

// `shop_seal_state` and `shop_seal_block_set`.
void register_seal_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
