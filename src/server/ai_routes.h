// The phone server's assistant routes: a customer's question about the shop
// ("/api/ask"), the owner's or staff's question ("/api/owner-ask") and one
// turn of the owner's form-filling chat ("/api/admin/ai"). Each spends the
// owner's provider keys, so each holds a permit of the daily AI budget for
// its whole run and charges it right before every provider request; the
// permit is let go however the request ends. Nothing here changes the desk:
// answers and proposed form changes go back to the phone as they came.
//
// A failure is {"error": text} with 429 for the budget's limit text, 503 for
// its storage text and 502 for anything else the assistant answered.
#pragma once

#include <optional>
#include <string_view>

#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

// Over 500 characters (Unicode scalar values, white space included).
inline constexpr std::string_view kQuestionTooLong = "질문이 너무 깁니다.";
// Nothing but white space: refused before the budget admits anything.
inline constexpr std::string_view kQuestionBlank = "질문이 비어 있습니다.";
inline constexpr std::string_view kCustomersAsleep = "이 가게는 자동 응대를 켜지 않았습니다.";
inline constexpr std::string_view kOwnerAskRefused = "사장이나 직원 화면에서만 물을 수 있어요.";
inline constexpr std::string_view kOwnerAsleep =
    "지보가 아직 자고 있어요. 가게 컴퓨터의 Sablewick Desktop → 설정 → AI 에서 한 번만 넣어 주세요.";
inline constexpr std::size_t kQuestionMaxChars = 500;

// POST "/api/ask" {"question"}: {"answer", "left"}. Public; the provider the
// owner chose for customers leads the customer order. Counted by the
// caller's address, outside callers within the outside share.
rt::Task<Response> api_ask(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// POST "/api/owner-ask" {"question"} with an owner or staff token (sealed):
// {"answer", "left"}, the owner order's providers tried in turn. A staff
// token's questions are charged within the staff share.
rt::Task<Response> api_owner_ask(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// POST "/api/admin/ai" {"provider", "message", "state", "history"} with the
// owner token (sealed): the setup chat's reply {"reply", "actions"} as the
// provider gave it. One provider, one charge. While the desk app is locked
// it is refused with 423 and kDeskLocked before anything is charged, as the
// owner's writes are.
rt::Task<Response> admin_ai(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// The handler of a route-table name this module answers, or nothing.
std::optional<order_routes::RouteFn> find_ai_route(std::string_view handler);

// The status of an assistant failure text: 429, 503 or 502.
unsigned ai_failure_status(std::string_view text);

}  // namespace server
