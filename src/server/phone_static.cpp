#include "server/phone_static.h"

#include <array>
#include <string>

#include "common/phone_port.h"
#include "common/text.h"
#include "server/gates.h"
#include "server/phone_files.h"
#include "wallet/server_files.h"

#ifndef SABLEWICK_WEB_WALLET_URL
#error "SABLEWICK_WEB_WALLET_URL is set by the build"
#endif

namespace server {
namespace {
namespace static_detail {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "application/javascript; charset=utf-8";

struct Served {
  std::string_view handler;
  std::string_view file;
  std::string_view type;
  std::string_view cache;  // empty: no cache-control header
};

constexpr std::array<Served, 19> kServed = {{
    {"server::admin_page", "/admin.html", kHtml, ""},
    {"server::staff_page", "/staff.html", kHtml, ""},
    {"server::scan_page", "/scan.html", kHtml, ""},
    {"server::shops_page", "/shops.html", kHtml, ""},
    {"server::wallet_bundle", "/wallet.bundle.js", kScript, ""},
    {"server::shop_seal_bundle", "/shop-seal.bundle.js", kScript, ""},
    {"server::api_shops_bundle", "/shops.bundle.js", kScript, ""},
    {"server::api_wallet_boot_js", "/wallet-boot.js", kScript, ""},
    // The integrity pair is checked against each other on every load and
    // re-check, so neither may come from a cache.
    {"server::wallet_integrity_js", "/wallet-integrity.js", kScript, "no-store"},
    {"server::wallet_integrity_json", "/wallet-integrity.json", "application/json", "no-store"},
    {"server::api_i18n", "/i18n.js", kScript, "public, max-age=3600"},
    {"server::api_zibo_js", "/zibo.js", kScript, ""},
    {"server::api_help_js", "/help.js", kScript, ""},
    {"server::api_tabs_js", "/tabs.js", kScript, ""},
    {"server::api_report_js", "/report.js", kScript, ""},
    {"server::api_icon_svg", "/icon.svg", "image/svg+xml; charset=utf-8", ""},
    {"server::api_icon_32", "/favicon-32.png", "image/png", ""},
    {"server::api_icon_192", "/rvn-icon-192.png", "image/png", ""},
    {"server::api_manifest", "/manifest.json", "application/manifest+json; charset=utf-8", ""},
}};

constexpr std::array<std::string_view, 7> kFaces = {"face",  "head",  "hello", "wait",
                                                    "happy", "worry", "sleep"};

// The web-app manifest names this icon; it is served beside the faces because
// the single-segment route is the one that catches its path.
constexpr std::string_view kLargeIcon = "rvn-icon-512.png";

constexpr std::size_t kQrTextMax = 512;

Response typed(unsigned status, std::string body, std::string_view type, std::string_view cache) {
  Response answer;
  answer.status = status;
  answer.headers.push_back({"content-type", std::string(type)});
  if (!cache.empty()) answer.headers.push_back({"cache-control", std::string(cache)});
  answer.body = std::move(body);
  return answer;
}

Response file_answer(std::string_view file, std::string_view type, std::string_view cache) {
  const auto bytes = phone_files::file(file);
  // Only a program built without its pages lacks one.
  if (!bytes) return typed(404, "", "text/plain", "no-store");
  return typed(200, std::string(*bytes), type, cache);
}

std::string_view strip_all_prefixes(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix))
    s.remove_prefix(prefix.size());
  return s;
}

std::string_view strip_all_suffixes(std::string_view s, std::string_view suffix) {
  while (s.ends_with(suffix))
    s.remove_suffix(suffix.size());
  return s;
}

std::string wallet_notice() {
  const std::string link = text::markup_escape(SABLEWICK_WEB_WALLET_URL);
  return "<!doctype html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
         "'unsafe-inline'; "
         "base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Sablewick</title>\n"
         "<style>body{font:16px/1.6 "
         "system-ui,sans-serif;margin:0;padding:24px;background:#faf7f2;color:#232a52}"
         "h1{font-size:22px}p{word-break:keep-all}a{color:#b85a12}</style>\n</head>\n<body>\n"
         "<h1>안전한 지갑 연결이 필요합니다</h1>\n"
         "<p>가게 와이파이의 HTTP 주소에는 복구 단어를 넣지 마세요. 폰의 Sablewick 앱이나 HTTPS로 열리는 "
         "<a href=\"" +
         link +
         "\" rel=\"noopener noreferrer\">Sablewick 웹 지갑</a>을 열고 이 컴퓨터를 연결하세요. "
         "이 컴퓨터에서는 http://127.0.0.1:" +
         std::to_string(phone_port::configured()) + "/wallet 을 쓸 수 있습니다.</p>\n</body>\n</html>\n";
}

}  // namespace static_detail
}  // namespace

using namespace static_detail;

bool is_static_file_handler(std::string_view handler) {
  for (const Served& s : kServed)
    if (s.handler == handler) return true;
  return false;
}

std::optional<Response> static_file_answer(std::string_view handler) {
  for (const Served& s : kServed)
    if (s.handler == handler) return file_answer(s.file, s.type, s.cache);
  return std::nullopt;
}

Response wallet_page(const Request& request) {
  if (trusted_loopback_request(request, false)) return file_answer("/wallet.html", kHtml, "");
  return typed(403, wallet_notice(), kHtml, "");
}

Response vezav_face(std::string_view name) {
  if (name == kLargeIcon) return file_answer("/rvn-icon-512.png", "image/png", "");
  std::string_view rest = strip_all_prefixes(name, "vezav-");
  rest = strip_all_suffixes(rest, ".webp");
  rest = strip_all_suffixes(rest, ".png");
  for (const std::string_view face : kFaces) {
    if (rest == face)
      return file_answer("/vezav-" + std::string(face) + ".webp", "image/webp",
                         "public, max-age=604800, immutable");
  }
  return typed(404, "", "text/plain", "no-store");
}

Response api_qr(const QueryMap& query) {
  const auto text = query.find("text");
  if (text == query.end() || text->second.empty() || text->second.size() > kQrTextMax)
    return typed(400, "", "text/plain", "");
  auto svg = qr_svg(text->second);
  if (!svg) return typed(500, "", "text/plain", "");
  return typed(200, std::move(*svg), "image/svg+xml", "");
}

Response api_move() {
  return text_response(403, kMoveRetired);
}

}  // namespace server
