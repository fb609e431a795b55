// The phone server's fixed answers: the pages, shared scripts, pictures and
// small documents built from phone/ and compiled into the program, and the
// few small routes among them that look at the request (the assistant's face
// images, the QR picture, the retired move route and the wallet page's
// loopback gate). Every answer comes from memory; the handlers keep no state.
#pragma once

#include <optional>
#include <string_view>

#include "server/phone_http.h"
#include "server/phone_routes.h"

namespace server {

// The answer of a route that serves one built file as it is ("server::admin_page",
// "server::api_i18n", ...), by the route table's handler name; nothing when the
// handler is not one of them.
std::optional<Response> static_file_answer(std::string_view handler);

// Whether `handler` names a route answered by static_file_answer.
bool is_static_file_handler(std::string_view handler);

// "/wallet" and "/legacy-wallet": the web wallet page for the desk's own web
// view only; every other request gets 403 with a notice that recovery words
// never go into a page on the shop's plain HTTP network.
Response wallet_page(const Request& request);

// "/{name}": one of the assistant's seven faces by its reduced name, or the
// web-app manifest's 512-pixel icon; anything else 404 with an empty body.
// `name` is the path segment as sent.
Response vezav_face(std::string_view name);

// "/api/qr?text=...": the text (1 to 512 bytes) as a QR code picture.
Response api_qr(const QueryMap& query);

// "/move/{code}": moving by a Wi-Fi code is retired; always 403.
Response api_move();

// The sentence "/move/{code}" answers.
inline constexpr std::string_view kMoveRetired =
    "와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 "
    "파일(예: 이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 "
    "전달하세요. 자산을 새로 만들지 마세요.";

}  // namespace server
