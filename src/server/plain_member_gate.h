// The inner gate of every phone route, inside the outer gate: staff, scanner
// and owner phones must come through sealed envelopes, so an unsealed request
// that carries a role token or aims at a staff or owner route is refused,
// and refusals that carried a live role token are counted for the owner to
// see. The desk's own web view may publish a Nostr event without a token.
#pragma once

#include <cstdint>
#include <optional>

#include "server/phone_http.h"
#include "server/server_state.h"

namespace server {

// The refusal, or nothing when the request passes; a token-less publish from
// the desk's own web view passes marked `local_wallet_publish`.
std::optional<Response> plain_member_gate(const ServerState& state, Request& request);
std::optional<Response> plain_member_gate(const ServerState& state, Request& request, std::int64_t now);

}  // namespace server
