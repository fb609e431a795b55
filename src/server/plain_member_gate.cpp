#include "server/plain_member_gate.h"

#include <string>

#include "common/json.h"
#include "server/gates.h"
#include "server/seal_gate.h"
#include "wallet/server_files.h"

namespace server {

std::optional<Response> plain_member_gate(const ServerState& state, Request& request) {
  return plain_member_gate(state, request, now_unix());
}

std::optional<Response> plain_member_gate(const ServerState& state, Request& request, std::int64_t now) {
  // The decision reads the target in origin form: an absolute-form target
  // ("http://host/api/admin/status") must meet the same path rules as the
  // path the router will route it by.
  std::string target(request_path(request.target));
  if (const auto query = request_query(request.target)) target.append("?").append(*query);

  PlainRequestView view;
  view.method = request.method;
  view.target = target;
  view.sealed = request.sealed_inner;
  view.token_header = header_count(request.headers, "x-zulto-token") > 0;
  view.trusted_loopback = !view.sealed && !view.token_header && request.method == "POST" &&
                          request_path(request.target) == "/api/nostr/publish" &&
                          trusted_loopback_request(request, true);

  switch (plain_gate_verdict(view)) {
    case GateVerdict::Pass:
      return std::nullopt;
    case GateVerdict::PassLocalPublish:
      request.local_wallet_publish = true;
      return std::nullopt;
    case GateVerdict::Refuse:
      break;
  }
  // The role lookup takes the token locks and lets them go before the
  // counter's lock is taken.
  const bool role_found = role_of(state, request).has_value();
  if (role_found) {
    if (auto counter = state.plain_requests->lock()) {
      PlainRequests counted{(*counter)->first, (*counter)->second};
      count_plain_request(counted, now);
      **counter = {counted.count, counted.last_at};
    }
  }
  const PlainAnswer refusal = plain_gate_refusal(role_found, has_t_param(target));
  return json_response(refusal.status, refusal.body.dump());
}

}  // namespace server
