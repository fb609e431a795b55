/*
 * Answers the refund limits and carries out a refund for a phone, leaving the money rules to the
 * refund module. Both routes pass through one access check that yields either a ready refusal or
 * nothing. The refund route adds a check of the body's shape before it and the app lock after it,
 * and only then builds the intent it hands over.
 */
#include "server/staff_refund_routes.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "community/roles.h"
#include "desktop/app_lock.h"
#include "server/gates.h"
#include "server/route_body.h"
#include "wallet/server_files.h"

namespace server {
namespace {

constexpr std::string_view kLimitsPath = "/api/staff/refund/limits";
constexpr std::string_view kRefundPath = "/api/staff/refund";
Response refund_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Who may ask. The limits answer wants exactly the owner or staff; the
// refund asks the role table with its own path.
std::optional<Response> refund_access(const ServerState& state, const Request& request, std::string_view path,
                                      bool role_table) {
  // The first failing test decides the error: outside access, then a missing role, then a role
  // that may not use the path. All three answer 401 and differ only in the body.
  std::optional<AuthFail> kind;
  if (outside_blocked(state, request, path)) {
    kind = AuthFail::RemoteOff;
  } else if (const auto role = role_of(state, request); !role) {
    kind = AuthFail::BadToken;
  } else if (role_table ? !roles::allowed(*role, path) : (*role != "owner" && *role != "staff")) {
    kind = AuthFail::ForbiddenRole;
  }
  if (!kind) return std::nullopt;
  return refund_answer(401, auth_fail_json(*kind));
}

// The members marked true are read below without another test, so this table and those reads must
// change together.
constexpr std::array<route_body::Member, 6> kRefundBody{{
    {"order_address", route_body::Kind::Text, true},
    {"request_id", route_body::Kind::Text, true},
    {"to", route_body::Kind::Text, true},
    {"krw", route_body::Kind::Number, true},
    {"reason", route_body::Kind::Text, true},
    {"passphrase", route_body::Kind::Text, false},
}};

}  // namespace

rt::Task<Response> staff_refund_limits_route(const ServerState& state, Request request,
                                             [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto refused = refund_access(state, request, kLimitsPath, false)) co_return std::move(*refused);
  auto job = refund::staff_refund_limits(now_unix());
  const Json answer = co_await std::move(job);
  co_return refund_answer(200, answer);
}

rt::Task<Response> staff_refund_route(const ServerState& state, Request request,
                                      order_routes::RouteInputs inputs) {
  // Must come before the reads below: indexing a const Json with an absent key is undefined, and
  // get throws on a wrong type.
  if (auto refused = route_body::shape_refusal(inputs.body, kRefundBody)) co_return std::move(*refused);
  if (auto refused = refund_access(state, request, kRefundPath, true)) co_return std::move(*refused);
  // Asked after the access check, so a caller without a fitting role gets 401 and does not learn
  // that the desk is locked.
  if (app_lock::is_locked()) co_return refund_answer(423, Json{{"error", kRefundAppLocked}});

  const Json& body = inputs.body;
  refund::RefundIntent intent{body["order_address"].get<std::string>(), body["to"].get<std::string>(),
                              body["krw"].get<double>(), body["reason"].get<std::string>()};
  std::optional<std::string> passphrase;
  // An absent passphrase is passed on as nullopt, which keeps it distinct from an empty one.
  if (body.contains("passphrase") && body["passphrase"].is_string()) passphrase = body["passphrase"].get<std::string>();
  auto job = refund::staff_refund_response(std::move(intent), body["request_id"].get<std::string>(),
                                           std::move(passphrase), now_unix());
  auto done = co_await std::move(job);
  if (!done) co_return refund_answer(400, done.error().body());
  co_return refund_answer(200, *done);
}

}  // namespace server
