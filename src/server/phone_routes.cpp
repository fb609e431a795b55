/*
 * Lists the phone server's routes and turns the parts of a request head into plain values: a route
 * match, a body limit, a query map, a content-type verdict and an upgrade verdict. Rows from the
 * table are grouped by path when a RouteIndex is built; a lookup then tries the literal paths,
 * then the patterns, and picks the row by method. Nothing changes after construction, so lookups
 * are const and keep no state. Matches point into the index and the index points at the rows, so
 * rows must outlive the index and the index its matches. The decoders report malformed input as an
 * empty optional and leave the answer to the caller.
 */
#include "server/phone_routes.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace server {
namespace {
namespace routes_detail {

// Short names for the table below.
constexpr RouteGroup C = RouteGroup::Companion;
constexpr RouteGroup P = RouteGroup::Public;
constexpr RouteGroup S = RouteGroup::Staff;
constexpr RouteGroup L = RouteGroup::Lan;
constexpr RouteQuery kNoQuery = RouteQuery::None;
constexpr RouteQuery kMap = RouteQuery::Map;
constexpr RouteQuery kTolerant = RouteQuery::Tolerant;
constexpr RouteBody kJson = RouteBody::Json;
constexpr RouteBody kBytes = RouteBody::Bytes;

// clang-format off
constexpr std::array<RouteRow, 92> kRoutes = {{
    // The phone wallet's companion routes.
    {C, "GET", "/api/network", "companion::router_with_rpc(network)"},
    {C, "GET", "/api/capabilities", "companion::capabilities"},
    {C, "GET", "/api/chain/history", "companion::history_route", kMap},
    {C, "GET", "/api/chain/coins", "companion::coins_route", kMap},
    {C, "GET", "/api/chain/coin", "companion::coin_route", kMap},
    {C, "GET", "/api/chain/transaction", "companion::transaction_route", kMap},
    {C, "GET", "/api/chain/asset", "companion::asset_route", kMap},
    {C, "GET", "/api/chain/address", "server::chain_address_route", kMap},
    {C, "POST", "/api/chain/send", "server::chain_send_route", kNoQuery, kJson},
    // Public: customers, shared pages and scripts, the relay.
    {P, "GET", "/", "server::customer_page"},
    {P, "GET", "/ipfs/{*path}", "server::ipfs_relay"},
    {P, "GET", "/wallet", "server::wallet_page"},
    {P, "GET", "/legacy-wallet", "server::wallet_page"},
    {P, "GET", "/wallet-integrity.js", "server::wallet_integrity_js"},
    {P, "GET", "/wallet-integrity.json", "server::wallet_integrity_json"},
    {P, "GET", "/wallet.bundle.js", "server::wallet_bundle"},
    {P, "GET", "/shop-seal.bundle.js", "server::shop_seal_bundle"},
    {P, "GET", "/api/shop", "server::api_shop"},
    {P, "POST", "/api/ask", "server::api_ask", kNoQuery, kJson},
    {P, "POST", "/api/owner-ask", "server::api_owner_ask", kNoQuery, kJson},
    {P, "POST", "/api/order", "server::api_order", kNoQuery, kJson},
    {P, "GET", "/api/qr", "server::api_qr", kMap},
    {P, "GET", "/i18n.js", "server::api_i18n"},
    {P, "GET", "/zibo.js", "server::api_zibo_js"},
    {P, "GET", "/help.js", "server::api_help_js"},
    {P, "GET", "/report.js", "server::api_report_js"},
    {P, "GET", "/shops.bundle.js", "server::api_shops_bundle"},
    {P, "GET", "/tabs.js", "server::api_tabs_js"},
    {P, "GET", "/wallet-boot.js", "server::api_wallet_boot_js"},
    {P, "GET", "/icon.svg", "server::api_icon_svg"},
    {P, "GET", "/favicon-32.png", "server::api_icon_32"},
    {P, "GET", "/rvn-icon-192.png", "server::api_icon_192"},
    {P, "GET", "/manifest.json", "server::api_manifest"},
    {P, "POST", "/api/bug-reports", "server::api_bug_reports", kNoQuery, kJson},
    {P, "GET", "/api/pins", "server::api_pins"},
    {P, "POST", "/api/keepphoto", "server::api_keep_photo", kNoQuery, kJson},
    {P, "GET", "/api/ai-status", "server::api_ai_status"},
    {P, "GET", "/api/shop-history", "server::api_shop_history", kMap},
    {P, "POST", "/api/nostr/publish", "server::api_nostr_publish", kNoQuery, kBytes},
    {P, "POST", "/api/nostr/query", "server::api_nostr_query", kNoQuery, kJson},
    {P, "GET", "/{name}", "server::vezav_face"},
    {P, "GET", "/shops", "server::shops_page"},
    {P, "GET", "/api/shops", "server::api_shops"},
    {P, "GET", "/api/chain/shops", "server::api_shops"},
    {P, "GET", "/api/ipfs-kind", "server::api_ipfs_kind", kMap},
    {P, "GET", "/api/notices", "server::api_notices"},
    {P, "GET", "/api/shop-profile", "server::api_shop_profile", kMap},
    {P, "GET", "/api/directions", "server::api_directions", kMap},
    {P, "GET", "/buy", "server::buy_page", kMap},
    {P, "GET", "/api/offer", "server::api_offer", kMap},
    {P, "GET", "/api/check-address", "server::api_check_address", kMap},
    {P, "POST", "/api/claim", "server::api_claim", kNoQuery, kJson},
    {P, "GET", "/api/paid", "server::api_paid", kMap},
    {P, "GET", "/api/order-state", "server::api_order_state", kMap},
    {P, "GET", "/api/wait", "server::api_wait_state", kMap},
    {P, "POST", "/api/wait", "server::api_wait_add", kNoQuery, kJson},
    {P, "POST", "/api/wait/cancel", "server::api_wait_cancel", kNoQuery, kJson},
    {P, "GET", "/api/ship", "server::api_ship", kMap},
    {P, "POST", "/api/slots", "server::api_slots", kNoQuery, kJson},
    {P, "GET", "/api/relay", "server::relay_upgrade"},
    // Staff, scanner and owner.
    {S, "GET", "/admin", "server::admin_page"},
    {S, "GET", "/api/admin/status", "server::admin_status"},
    {S, "GET", "/api/admin/orders", "server::admin_orders"},
    {S, "GET", "/api/admin/shop", "server::admin_shop"},
    {S, "POST", "/api/admin/publish", "server::admin_publish", kNoQuery, kJson},
    {S, "GET", "/api/admin/assets", "server::admin_assets"},
    {S, "POST", "/api/admin/ai", "server::admin_ai", kNoQuery, kJson},
    {S, "POST", "/api/admin/issue", "server::admin_issue", kNoQuery, kJson},
    {S, "POST", "/api/admin/state", "server::admin_set_state", kNoQuery, kJson},
    {S, "GET", "/api/admin/states", "server::admin_states"},
    {S, "GET", "/api/admin/machine", "server::admin_machine"},
    {S, "POST", "/api/admin/machine/start", "server::admin_machine_start"},
    {S, "POST", "/api/admin/backup", "server::admin_backup"},
    {S, "GET", "/api/staff/refund/limits", "server::staff_refund_limits_route"},
    {S, "POST", "/api/staff/refund", "server::staff_refund_route", kNoQuery, kJson},
    {S, "GET", "/staff", "server::staff_page"},
    {S, "GET", "/scan", "server::scan_page"},
    {S, "POST", "/api/scan/check", "server::api_scan", kNoQuery, kJson},
    {S, "POST", "/api/scan/in", "server::api_scan_in", kNoQuery, kJson},
    {S, "POST", "/api/scan/member", "server::api_scan_member", kNoQuery, kBytes},
    {S, "GET", "/api/scan/member-info", "server::api_scan_member_info", kMap},
    {S, "POST", "/api/scan/member-memo", "server::api_scan_member_memo", kNoQuery, kBytes},
    {S, "GET", "/api/scan/member-policy", "server::api_scan_member_policy"},
    {S, "POST", "/api/scan/member-groups", "server::api_scan_member_groups", kNoQuery, kBytes},
    {S, "GET", "/api/scan/member-search", "server::api_scan_member_search", kTolerant},
    {S, "POST", "/api/scan/sealed", "server::api_scan_sealed", kNoQuery, kBytes},
    {S, "GET", "/move/{code}", "server::api_move"},
    // LAN sync, mounted only while its slot is armed.
    {L, "POST", "/lan/push", "lan_sync::push"},
    {L, "POST", "/lan/pull", "lan_sync::pull"},
    {L, "POST", "/lan/latest", "lan_sync::latest"},
    {L, "POST", "/lan/hello", "lan_sync::hello"},
    {L, "POST", "/lan/grant", "lan_sync::grant"},
}};
// clang-format on

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Real digits are 0 to 15, so a caller tests for a negative result.
  return -1;
}

// The comma-separated tokens of a header value, trimmed.
bool lists_token(std::string_view value, std::string_view token) {
  // Only the value is lowercased, so `token` must be passed in lower case. For "keep-alive,
  // Upgrade" the first piece fails, the text up to and including the comma is dropped, and "
  // Upgrade" is trimmed and lowercased to match "upgrade".
  while (true) {
    const auto comma = value.find(',');
    if (text::ascii_lower(text::trim(value.substr(0, comma))) == token) return true;
    // Tested after the comparison, so the last or only token, which has no comma behind it, is
    // still compared.
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// Sixteen bytes are five groups of three, giving 20 characters, plus one byte over, giving two
// characters and "==": 24 in all. Only this shape is tested; nothing is decoded.
bool base64_of_16_bytes(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  const auto b64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // The length test above makes stepping back two from the end valid; the 22 characters before the
  // padding are checked.
  return std::all_of(key.begin(), key.end() - 2, b64);
}

}  // namespace routes_detail
}  // namespace

std::span<const RouteRow> phone_route_table() {
  // The table is a constant with static storage, so the span and pointers to its rows stay valid
  // for the whole run.
  return routes_detail::kRoutes;
}

// The same three numbers stand in phone_router.h as kCompanionBodyMax, kLanBodyMax and kBodyMax; a
// change to one place must be made in the other too.
std::size_t group_body_limit(RouteGroup group) {
  switch (group) {
    case RouteGroup::Companion:
      return 210000;
    case RouteGroup::Lan:
      return 131072;
    case RouteGroup::Public:
    case RouteGroup::Staff:
      break;
  }
  return 2097152;
}

// Rows must not be null and must outlive the index, because both the pointers and the path keys,
// which are views of each row's pattern, are kept rather than copied.
RouteIndex::RouteIndex(std::vector<const RouteRow*> rows) {
  for (const RouteRow* row : rows) {
    // Used only within this turn of the loop: a later emplace_back may move the elements of
    // patterns_ and leave an older pointer dangling.
    PathRoutes* routes = nullptr;
    if (row->pattern.find('{') == std::string_view::npos) {
      // The first row of a path creates its entry and later ones join it: GET and POST "/api/wait"
      // end up as two rows under one key.
      routes = &literal_[row->pattern];
    } else {
      // A linear search over a vector keeps patterns in the order first seen, which is the order
      // match() tries them in.
      auto found =
          std::ranges::find(patterns_, row->pattern, &std::pair<std::string_view, PathRoutes>::first);
      routes = found != patterns_.end() ? &found->second
                                        : &patterns_.emplace_back(row->pattern, PathRoutes{}).second;
    }
    routes->rows.push_back(row);
  }
  const auto allow_of = [](PathRoutes& routes) {
    bool get = false;
    bool post = false;
    for (const RouteRow* row : routes.rows) {
      get = get || row->method == "GET";
      post = post || row->method == "POST";
    }
    // Every entry has at least one row, and the table uses only GET and POST, so not having GET
    // means POST. "/api/wait" gets "GET,HEAD,POST", "/shops" gets "GET,HEAD".
    routes.allow = get && post ? "GET,HEAD,POST" : get ? "GET,HEAD" : "POST";
  };
  // Done only after all rows are grouped, since rows of one path may stand apart in the list and
  // each can add a method.
  for (auto& [path, routes] : literal_)
    allow_of(routes);
  for (auto& [pattern, routes] : patterns_)
    allow_of(routes);
}

// The pattern must contain a brace, or the second substr below would throw; the constructor puts
// only such patterns into patterns_. "/{name}" on "/cafe" gives "cafe", and "/ipfs/{*path}" on
// "/ipfs/a/b" gives "a/b".
std::optional<std::string> RouteIndex::pattern_value(std::string_view pattern, std::string_view path) {
  // Patterns hold one brace segment, at their end.
  const auto brace = pattern.find('{');
  const std::string_view prefix = pattern.substr(0, brace);
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  // Braces never match nothing: "/" does not fit "/{name}", nor "/ipfs/" the "{*path}" pattern.
  if (rest.empty()) return std::nullopt;
  if (pattern.substr(brace).starts_with("{*")) return std::string(rest);
  // Only a raw slash splits segments; "a%2Fb" passes as one, and a handler that decodes the value
  // can meet a slash in it.
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

RouteMatch RouteIndex::pick(const PathRoutes& routes, std::string_view method, std::string value) {
  // HEAD is looked up as GET, so the row returned for it says "GET"; whoever needs to tell them
  // apart must look at the request's own method.
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  RouteMatch match;
  match.path_value = std::move(value);
  // This view and the pointer below refer to the index's own storage, so a match must not be kept
  // longer than the index.
  match.allow = routes.allow;
  match.path_rows = &routes.rows;
  // No break, so if a path were listed twice with one method the later row would win. Without a
  // fitting method `row` stays null while `allow` is still filled.
  for (const RouteRow* row : routes.rows)
    if (row->method == wanted) match.row = row;
  return match;
}

std::optional<RouteMatch> RouteIndex::match(std::string_view method, std::string_view path) const {
  // A literal path ends the search even when its method does not fit: POST "/shops" gives a match
  // without a row and never falls through to "/{name}".
  if (const auto found = literal_.find(path); found != literal_.end()) return pick(found->second, method, {});
  for (const auto& [pattern, routes] : patterns_)
    if (auto value = pattern_value(pattern, path)) return pick(routes, method, std::move(*value));
  return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_space) {
  std::string out;
  // Decoding never lengthens the text, so one reservation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes at index 0, while "%4"
      // has size 2 and is refused before anything is read past the end.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = routes_detail::hex_digit(text[i + 1]);
      const int low = routes_detail::hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter "A". The output is not scanned again, so "%2B"
      // stays a plus and "%25" cannot start a new escape.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  // Checked on the whole result because one character may span several escapes: "%C3%A9" is valid
  // only as a pair.
  if (!text::utf8_valid(out)) return std::nullopt;
  return out;
}

std::optional<QueryMap> decode_query(std::string_view query) {
  QueryMap map;
  // An empty query skips the loop and gives an empty map, which is a success and not the failure
  // value.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    // Splitting comes before decoding, so "%26" and "%3D" stay part of a name or value. Only the
    // first "=" divides: "a=b=c" gives the value "b=c".
    const auto eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq), true);
    auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), true);
    // One undecodable piece discards the whole query, including the pieces already stored.
    if (!name || !value) return std::nullopt;
    map.insert_or_assign(std::move(*name), std::move(*value));
  }
  return map;
}

bool json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string mime = text::ascii_lower(text::trim(value->substr(0, value->find(';'))));
  if (mime == "application/json") return true;
  // "application/" has 12 characters and "+json" 5, so more than 17 requires at least one
  // character between them; "application/+json" is refused.
  return mime.starts_with("application/") && mime.ends_with("+json") && mime.size() > 17;
}

UpgradeHead websocket_upgrade_head(const std::vector<Header>& headers) {
  const auto connection = first_header(headers, "connection");
  const auto upgrade = first_header(headers, "upgrade");
  // These two headers alone decide whether this is an upgrade at all, so a request without them is
  // NotUpgrade even if its key or version is wrong. The upgrade value must be that single word; a
  // list is not searched.
  if (!connection || !upgrade || !routes_detail::lists_token(*connection, "upgrade") ||
      text::ascii_lower(text::trim(*upgrade)) != "websocket")
    return UpgradeHead::NotUpgrade;
  const auto version = first_header(headers, "sec-websocket-version");
  const auto key = first_header(headers, "sec-websocket-key");
  // From here the client has asked for a WebSocket, so a missing or misshapen version or key is
  // Bad rather than NotUpgrade.
  if (!version || text::trim(*version) != "13" || !key ||
      !routes_detail::base64_of_16_bytes(text::trim(*key)))
    return UpgradeHead::Bad;
  return UpgradeHead::Valid;
}

}  // namespace server
