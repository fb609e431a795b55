// The door and member routes of the shop's own phones: checking a ticket or a
// member pass and letting its holder in ("/api/scan/check", "/api/scan/in"),
// turning a sold ticket into a member pass ("/api/scan/member"), and the
// member book as the phones read and keep it (member card, staff memo,
// groups, search, and the member-data policy with its consent text).
//
// Every route checks who asks itself (inside or remote switch, live role
// token, the role's paths) and answers refusals as
// {"error": "권한 없음", "code": ...} with 401. The member routes answer their
// own refusals as {"error", "code"}; the stores' markers ("NOT_MEMBER: ", ...)
// decide the status and code, and the text after the marker is what the phone
// shows. Nothing here keeps state or takes a lock of its own: the ticket store
// and the member book serialise themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

inline constexpr std::string_view kRegistrationFailed = "회원 등록 정보를 확인해 주세요.";
inline constexpr std::string_view kPolicyUnreadable = "회원 정보 설정을 읽지 못했습니다.";
inline constexpr std::string_view kMemberInfoOffText = "이 가게는 회원 정보를 받지 않습니다.";
inline constexpr std::string_view kCodeInvalid = "회원 번호를 확인해 주세요.";
inline constexpr std::string_view kMemoInvalid = "메모는 1~300자 한 줄로 적어 주세요.";
inline constexpr std::string_view kGroupInput = "분류 입력을 확인해 주세요.";
inline constexpr std::string_view kQueryUnreadable = "검색 조건을 확인해 주세요.";
inline constexpr std::string_view kGroupsUnreadable = "회원 분류 설정을 읽지 못했습니다.";

// A member code as typed or scanned: Unicode white space cut from both ends,
// fully upper-cased (as a phone's toUpperCase does, without a locale), then
// 1 to 64 bytes of A-Z, 0-9, "#", ".", "/", "_" and "-". None otherwise.
std::optional<std::string> member_code(std::string_view text);

// `status` with {"error": error, "code": code}.
Response member_api_error(unsigned status, std::string_view code, std::string_view error);

// None when the shop keeps member data; otherwise the ready refusal (500 for
// a policy that cannot be read, 403 for level "none").
std::optional<Response> member_info_policy();

// POST "/api/scan/check" and "/api/scan/in"
rt::Task<Response> api_scan(const ServerState& state, Request request, order_routes::RouteInputs inputs);
rt::Task<Response> api_scan_in(const ServerState& state, Request request, order_routes::RouteInputs inputs);
// POST "/api/scan/member"
rt::Task<Response> api_scan_member(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);
// GET "/api/scan/member-info", POST "/api/scan/member-memo",
// POST "/api/scan/member-groups", GET "/api/scan/member-search",
// GET "/api/scan/member-policy"
rt::Task<Response> api_scan_member_info(const ServerState& state, Request request,
                                        order_routes::RouteInputs inputs);
rt::Task<Response> api_scan_member_memo(const ServerState& state, Request request,
                                        order_routes::RouteInputs inputs);
rt::Task<Response> api_scan_member_groups(const ServerState& state, Request request,
                                          order_routes::RouteInputs inputs);
rt::Task<Response> api_scan_member_search(const ServerState& state, Request request,
                                          order_routes::RouteInputs inputs);
rt::Task<Response> api_scan_member_policy(const ServerState& state, Request request,
                                          order_routes::RouteInputs inputs);

}  // namespace server

namespace member_routes {

// The handler of route-table name `handler` ("server::api_scan", ...), or
// nothing when it is not one of these routes.
std::optional<order_routes::RouteFn> find(std::string_view handler);

}  // namespace member_routes
