// The owner phone's two writing routes under "/api/admin/": issuing a new
// asset with the desk's node and wallet, and making edited shop settings live
// for the customers' phones. Both ask admin_authed_reason first and answer a
// refusal with 401 and auth_fail_json, then refuse with 423 and kDeskLocked
// while the desk app is locked: neither changes the computer then.
#pragma once

#include <optional>
#include <string_view>

#include "common/core.h"
#include "server/gates.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace server {

inline constexpr std::string_view kConfirmMismatch = "확인용 이름이 일치하지 않습니다.";
// Another send of the same name is under way in this run (the desk's screen
// or another phone request): two sends could both reach the node.
inline constexpr std::string_view kNameBeingSent =
    "이 이름을 지금 다른 곳에서 발행하고 있어요. 끝난 뒤 결과를 확인하고 다시 해 주세요.";
inline constexpr std::string_view kShopNotObject = "가게 설정은 JSON 객체여야 합니다.";

// POST "/api/admin/issue" {name, qty, units, reissuable, ipfs_hash?, confirm,
// passphrase?}: {"txid": the issue's report}. The name is marked as being sent
// in the record of open issues before the send and marked open when the node's
// answer was lost, so a retry of the same name is refused until the owner has
// looked; the wallet is opened for the one send through the program's shared
// unlock.
rt::Task<Response> admin_issue(ServerState state, Request request, Json body);

// POST "/api/admin/publish" {shop, ai_provider?}: {"ok": true}. The settings
// are saved first; only a saved object replaces the served settings, its
// menu settled against the served one by the page's "stock_seen" marks.
rt::Task<Response> admin_publish(ServerState state, Request request, Json body);

// The text without Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace server

namespace admin_writes {

using RouteFn = rt::Task<server::Response> (*)(server::ServerState state, server::Request request, Json body);

// The handler of "server::admin_issue" or "server::admin_publish", else nothing.
std::optional<RouteFn> find(std::string_view handler);

}  // namespace admin_writes
