#include "server/staff_refund_routes.h"

#include <array>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "community/roles.h"
#include "desktop/app_lock.h"
#include "server/gates.h"
#include "server/route_body.h"
#include "server/server_files.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"

namespace server {
namespace {

constexpr std::string_view kLimitsPath = "/api/staff/refund/limits";
constexpr std::string_view kRefundPath = "/api/staff/refund";
// The payout-journal kind of staff refunds: one unknown refund blocks the
// next until the owner has settled it.
constexpr std::string_view kRefundKind = "refund";

Response refund_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Who may ask. The limits answer wants exactly the owner or staff; the
// refund asks the role table with its own path.
std::optional<Response> refund_access(const ServerState& state, const Request& request, std::string_view path,
                                      bool role_table) {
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

constexpr std::array<route_body::Member, 6> kRefundBody{{
    {"order_address", route_body::Kind::Text, true},
    {"request_id", route_body::Kind::Text, true},
    {"to", route_body::Kind::Text, true},
    {"krw", route_body::Kind::Number, true},
    {"reason", route_body::Kind::Text, true},
    {"passphrase", route_body::Kind::Text, false},
}};

}  // namespace

rt::Task<Response> staff_refund_limits_route(ServerState state, Request request, [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto refused = refund_access(state, request, kLimitsPath, false)) co_return std::move(*refused);
  const std::int64_t now = now_unix();
  Json answer;
  {
    auto permit = co_await refund::STAFF_GATE.acquire();
    const refund::Limits limits = co_await refund::staff_limits();
    auto load_job = [] { return refund::FileJournal::load(refund::journal_path()); };
    auto journal = co_await rt::blocking(std::move(load_job));
    if (!journal) {
      answer = Json{{"error", journal.error()}, {"once", 0}, {"day", 0}, {"left", 0}, {"currency", limits.currency}};
    } else {
      // The UTC day, as the journal keeps it: a refund of yesterday never
      // counts, whatever the shop's own calendar says.
      const std::int64_t today = now - now % 86400;
      double used_usd = 0;
      for (const refund::Reservation& r : journal->reservations)
        if (r.day == today && r.state != "cancelled") used_usd += r.usd;
      const double used = used_usd / refund::kDayUsd * limits.day;
      const double left = std::max(limits.day - used, 0.0);
      answer = Json{{"once", limits.once},         {"day", limits.day},      {"used", used},
                    {"left", left},                {"currency", limits.currency},
                    {"once_krw", limits.once},     {"day_krw", limits.day},  {"used_krw", used},
                    {"left_krw", left}};
    }
  }
  co_return refund_answer(200, answer);
}

rt::Task<Response> staff_refund_route(ServerState state, Request request, order_routes::RouteInputs inputs) {
  if (auto refused = route_body::shape_refusal(inputs.body, kRefundBody)) co_return std::move(*refused);
  if (auto refused = refund_access(state, request, kRefundPath, true)) co_return std::move(*refused);
  if (app_lock::is_locked()) co_return refund_answer(423, Json{{"error", kRefundAppLocked}});

  const Json& body = inputs.body;
  refund::RefundIntent intent{body["order_address"].get<std::string>(), body["to"].get<std::string>(),
                              body["krw"].get<double>(), body["reason"].get<std::string>()};
  std::optional<std::string> passphrase;
  if (body.contains("passphrase") && body["passphrase"].is_string()) passphrase = body["passphrase"].get<std::string>();
  auto job = refund::staff_refund_response(std::move(intent), body["request_id"].get<std::string>(),
                                           std::move(passphrase), now_unix(), wallet_refund_pay);
  auto done = co_await std::move(job);
  if (!done) co_return refund_answer(400, done.error().body());
  co_return refund_answer(200, *done);
}

rt::Task<std::expected<Json, refund::PayRefusal>> wallet_refund_pay(refund::PayOrder order) {
  using Out = std::expected<Json, refund::PayRefusal>;
  auto check = co_await sends::check_address(order.to);
  if (!check) co_return Out(std::unexpect, refund::PayRefusal{std::move(check.error()), true});
  if ((*check)["valid"] != true) co_return Out(std::unexpect, refund::PayRefusal{std::string(sends::kBadAddress), true});
  auto intent = sends::rvn_intent(order.to, order.rvn, std::nullopt);
  if (!intent) co_return Out(std::unexpect, refund::PayRefusal{std::move(intent.error()), true});

  Json params = Json::array({order.to, order.rvn, "", "", false});
  // Whether the send itself was reached: a wallet that stayed locked (no or
  // a wrong pass phrase) surely sent nothing.
  auto reached = std::make_shared<bool>(false);
  const std::string unknown_txid = std::string(payout_guard::kUnconfirmed) + std::string(sends::kUnknownAdvice);
  sends::Operation op = [reached, intent = *intent, params, unknown_txid]() {
    *reached = true;
    return sends::journaled_once(std::string(kRefundKind), intent, "sendtoaddress", params,
                                 [](const Json& answer) -> std::optional<std::string> {
                                   if (answer.is_string()) return answer.get<std::string>();
                                   return std::nullopt;
                                 },
                                 unknown_txid);
  };
  auto job = sends::with_unlocked(std::move(order.passphrase), std::move(op));
  auto sent = co_await std::move(job);
  if (sent) {
    // Ours whatever the caller does with the answer: the money has left.
    if (sent->is_string()) refund::remember_ours(sent->get<std::string>());
    co_return Json{{"txid", *sent}};
  }
  const std::string& text = sent.error();
  // The journaled send tells an unknown outcome by its advice at the end, and
  // a send that left but was not recorded by its opening words; everything
  // else (the node's certain refusal, a payout journal that would not open,
  // a quit under way) sent nothing.
  const bool unknown = *reached && (text.ends_with(sends::kUnknownAdvice) || text.starts_with(sends::kSentNotRecorded));
  co_return Out(std::unexpect, refund::PayRefusal{text, !unknown});
}

}  // namespace server
