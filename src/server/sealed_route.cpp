#include "server/sealed_route.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "host/paths.h"
#include "server/gates.h"
#include "server/seal_route.h"
#include "server/server_tokens.h"
#include "shell/lib.h"

namespace server {
namespace {
namespace sealed_detail {

// The token of a field, or empty text when its lock is broken.
std::string token_of(const Shared<std::string>& field) {
  auto held = field->lock();
  return held ? **held : std::string();
}

std::string role_token(const ServerState& state, const std::string& role) {
  auto held = state.role_tokens->lock();
  if (!held) return {};
  const auto found = (*held)->find(role);
  return found != (*held)->end() ? found->second : std::string();
}

SealedPort port_of(const ServerState& state) {
  SealedPort port;
  port.tokens_live = [state] { return tokens_live(state); };
  // One token lock at a time, in the order owner, staff, scanner.
  port.candidates = [state] {
    std::vector<shopseal::Candidate> candidates;
    candidates.emplace_back("owner", token_of(state.owner_token));
    candidates.emplace_back("staff", role_token(state, "staff"));
    candidates.emplace_back("scanner", role_token(state, "scanner"));
    return candidates;
  };
  port.with_seen = [state](const std::function<void(SealSeen&)>& step) {
    auto held = state.seal_seen->lock();
    if (!held) return false;
    step(**held);
    return true;
  };
  port.save_seen = [](const SealSeen& seen) { return save_seal_seen(paths::app_dir(), seen); };
  return port;
}

Response json_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace sealed_detail
}  // namespace

rt::Task<Response> api_scan_sealed(ServerState state, const Request& request, const PhoneRouter& router) {
  const auto host = first_header(request.headers, "host");
  SealedStep step = open_sealed(sealed_detail::port_of(state), request.body, host);
  if (const auto* plain = std::get_if<PlainAnswer>(&step))
    co_return sealed_detail::json_answer(plain->status, plain->body);
  if (const auto* refused = std::get_if<SealedRefusal>(&step))
    co_return sealed_detail::json_answer(200, seal_refusal(*refused));
  auto& admitted = std::get<SealAdmitted>(step);

  // The inner request goes through the same router, marked sealed so the
  // plain gate lets it pass, with no client address of its own: the gates
  // judge it by the verdict on the request that carried it.
  Request inner;
  inner.method = admitted.inner.method;
  inner.target = admitted.inner.target;
  inner.headers.push_back({"x-zulto-token", admitted.inner.token});
  inner.headers.push_back({"content-type", "application/json"});
  if (admitted.inner.host) inner.headers.push_back({"host", *admitted.inner.host});
  inner.body = std::move(admitted.inner.body);
  inner.sealed_inner = true;
  inner.outer_outside = from_outside(request);

  const Response answer = co_await router.run(std::move(inner));
  co_return sealed_detail::json_answer(
      200, seal_inner_answer(admitted.ctx, static_cast<std::uint16_t>(answer.status), answer.body));
}

void register_seal_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync_blocking("shop_seal_state", {}, [state] {
    const ServerState shared = state();
    PlainRequests counter;
    if (auto held = shared.plain_requests->lock()) counter = {(*held)->first, (*held)->second};
    return shop_seal_state(counter);
  });
  table.sync_blocking("shop_seal_block_set", {"on"}, [](bool on) { return shop_seal_block_set(on); });
}

}  // namespace server
