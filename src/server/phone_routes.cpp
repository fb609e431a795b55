#include "server/phone_routes.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace server {
namespace {
namespace routes_detail {

constexpr std::array<RouteRow, 92> kRoutes = {{
    // The phone wallet's companion routes.
    {RouteGroup::Companion, "GET", "/api/network", "companion::router_with_rpc(network)", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/capabilities", "companion::capabilities", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/history", "companion::history_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/coins", "companion::coins_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/coin", "companion::coin_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/transaction", "companion::transaction_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/asset", "companion::asset_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Companion, "GET", "/api/chain/address", "server::chain_address_route", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Companion, "POST", "/api/chain/send", "server::chain_send_route", RouteQuery::None, RouteBody::Json},
    // Public: customers, shared pages and scripts, the relay.
    {RouteGroup::Public, "GET", "/", "server::customer_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/ipfs/{*path}", "server::ipfs_relay", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/wallet", "server::wallet_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/legacy-wallet", "server::wallet_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/wallet-integrity.js", "server::wallet_integrity_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/wallet-integrity.json", "server::wallet_integrity_json", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/wallet.bundle.js", "server::wallet_bundle", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/shop-seal.bundle.js", "server::shop_seal_bundle", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/shop", "server::api_shop", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/ask", "server::api_ask", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "POST", "/api/owner-ask", "server::api_owner_ask", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "POST", "/api/order", "server::api_order", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/qr", "server::api_qr", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/i18n.js", "server::api_i18n", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/zibo.js", "server::api_zibo_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/help.js", "server::api_help_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/report.js", "server::api_report_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/shops.bundle.js", "server::api_shops_bundle", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/tabs.js", "server::api_tabs_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/wallet-boot.js", "server::api_wallet_boot_js", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/icon.svg", "server::api_icon_svg", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/favicon-32.png", "server::api_icon_32", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/rvn-icon-192.png", "server::api_icon_192", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/manifest.json", "server::api_manifest", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/bug-reports", "server::api_bug_reports", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/pins", "server::api_pins", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/keepphoto", "server::api_keep_photo", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/ai-status", "server::api_ai_status", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/shop-history", "server::api_shop_history", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/nostr/publish", "server::api_nostr_publish", RouteQuery::None, RouteBody::Bytes},
    {RouteGroup::Public, "POST", "/api/nostr/query", "server::api_nostr_query", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/{name}", "server::vezav_face", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/shops", "server::shops_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/shops", "server::api_shops", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/chain/shops", "server::api_shops", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/ipfs-kind", "server::api_ipfs_kind", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/notices", "server::api_notices", RouteQuery::None, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/shop-profile", "server::api_shop_profile", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/directions", "server::api_directions", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/buy", "server::buy_page", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/offer", "server::api_offer", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/check-address", "server::api_check_address", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/claim", "server::api_claim", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/paid", "server::api_paid", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/order-state", "server::api_order_state", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "GET", "/api/wait", "server::api_wait_state", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/wait", "server::api_wait_add", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "POST", "/api/wait/cancel", "server::api_wait_cancel", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/ship", "server::api_ship", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Public, "POST", "/api/slots", "server::api_slots", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Public, "GET", "/api/relay", "server::relay_upgrade", RouteQuery::None, RouteBody::None},
    // Staff, scanner and owner.
    {RouteGroup::Staff, "GET", "/admin", "server::admin_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/api/admin/status", "server::admin_status", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/api/admin/orders", "server::admin_orders", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/api/admin/shop", "server::admin_shop", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/admin/publish", "server::admin_publish", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "GET", "/api/admin/assets", "server::admin_assets", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/admin/ai", "server::admin_ai", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "POST", "/api/admin/issue", "server::admin_issue", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "POST", "/api/admin/state", "server::admin_set_state", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "GET", "/api/admin/states", "server::admin_states", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/api/admin/machine", "server::admin_machine", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/admin/machine/start", "server::admin_machine_start", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/admin/backup", "server::admin_backup", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/api/staff/refund/limits", "server::staff_refund_limits_route", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/staff/refund", "server::staff_refund_route", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "GET", "/staff", "server::staff_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "GET", "/scan", "server::scan_page", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/scan/check", "server::api_scan", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "POST", "/api/scan/in", "server::api_scan_in", RouteQuery::None, RouteBody::Json},
    {RouteGroup::Staff, "POST", "/api/scan/member", "server::api_scan_member", RouteQuery::None, RouteBody::Bytes},
    {RouteGroup::Staff, "GET", "/api/scan/member-info", "server::api_scan_member_info", RouteQuery::Map, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/scan/member-memo", "server::api_scan_member_memo", RouteQuery::None, RouteBody::Bytes},
    {RouteGroup::Staff, "GET", "/api/scan/member-policy", "server::api_scan_member_policy", RouteQuery::None, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/scan/member-groups", "server::api_scan_member_groups", RouteQuery::None, RouteBody::Bytes},
    {RouteGroup::Staff, "GET", "/api/scan/member-search", "server::api_scan_member_search", RouteQuery::Tolerant, RouteBody::None},
    {RouteGroup::Staff, "POST", "/api/scan/sealed", "server::api_scan_sealed", RouteQuery::None, RouteBody::Bytes},
    {RouteGroup::Staff, "GET", "/move/{code}", "server::api_move", RouteQuery::None, RouteBody::None},
    // LAN sync, mounted only while its slot is armed.
    {RouteGroup::Lan, "POST", "/lan/push", "lan_sync::push", RouteQuery::None, RouteBody::None},
    {RouteGroup::Lan, "POST", "/lan/pull", "lan_sync::pull", RouteQuery::None, RouteBody::None},
    {RouteGroup::Lan, "POST", "/lan/latest", "lan_sync::latest", RouteQuery::None, RouteBody::None},
    {RouteGroup::Lan, "POST", "/lan/hello", "lan_sync::hello", RouteQuery::None, RouteBody::None},
    {RouteGroup::Lan, "POST", "/lan/grant", "lan_sync::grant", RouteQuery::None, RouteBody::None},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The comma-separated tokens of a header value, trimmed.
bool lists_token(std::string_view value, std::string_view token) {
  while (true) {
    const auto comma = value.find(',');
    if (text::ascii_lower(text::trim(value.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool base64_of_16_bytes(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  const auto b64 = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  return std::all_of(key.begin(), key.end() - 2, b64);
}

}  // namespace routes_detail
}  // namespace

std::span<const RouteRow> phone_route_table() { return routes_detail::kRoutes; }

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

RouteIndex::RouteIndex(std::vector<const RouteRow*> rows) {
  for (const RouteRow* row : rows) {
    PathRoutes* routes = nullptr;
    if (row->pattern.find('{') == std::string_view::npos) {
      routes = &literal_[row->pattern];
    } else {
      auto found = std::ranges::find(patterns_, row->pattern, &std::pair<std::string_view, PathRoutes>::first);
      routes = found != patterns_.end() ? &found->second : &patterns_.emplace_back(row->pattern, PathRoutes{}).second;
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
    routes.allow = get && post ? "GET,HEAD,POST" : get ? "GET,HEAD" : "POST";
  };
  for (auto& [path, routes] : literal_) allow_of(routes);
  for (auto& [pattern, routes] : patterns_) allow_of(routes);
}

std::optional<std::string> RouteIndex::pattern_value(std::string_view pattern, std::string_view path) {
  // Patterns hold one brace segment, at their end.
  const auto brace = pattern.find('{');
  const std::string_view prefix = pattern.substr(0, brace);
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  if (rest.empty()) return std::nullopt;
  if (pattern.substr(brace).starts_with("{*")) return std::string(rest);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

RouteMatch RouteIndex::pick(const PathRoutes& routes, std::string_view method, std::string value) {
  const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  RouteMatch match;
  match.path_value = std::move(value);
  match.allow = routes.allow;
  for (const RouteRow* row : routes.rows)
    if (row->method == wanted) match.row = row;
  return match;
}

std::optional<RouteMatch> RouteIndex::match(std::string_view method, std::string_view path) const {
  if (const auto found = literal_.find(path); found != literal_.end()) return pick(found->second, method, {});
  for (const auto& [pattern, routes] : patterns_)
    if (auto value = pattern_value(pattern, path)) return pick(routes, method, std::move(*value));
  return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = routes_detail::hex_digit(text[i + 1]);
      const int low = routes_detail::hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!text::utf8_valid(out)) return std::nullopt;
  return out;
}

std::optional<QueryMap> decode_query(std::string_view query) {
  QueryMap map;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    map.insert_or_assign(std::move(*name), std::move(*value));
  }
  return map;
}

bool json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string mime = text::ascii_lower(text::trim(value->substr(0, value->find(';'))));
  if (mime == "application/json") return true;
  return mime.starts_with("application/") && mime.ends_with("+json") && mime.size() > 17;
}

UpgradeHead websocket_upgrade_head(const std::vector<Header>& headers) {
  const auto connection = first_header(headers, "connection");
  const auto upgrade = first_header(headers, "upgrade");
  if (!connection || !upgrade || !routes_detail::lists_token(*connection, "upgrade") ||
      text::ascii_lower(text::trim(*upgrade)) != "websocket")
    return UpgradeHead::NotUpgrade;
  const auto version = first_header(headers, "sec-websocket-version");
  const auto key = first_header(headers, "sec-websocket-key");
  if (!version || text::trim(*version) != "13" || !key || !routes_detail::base64_of_16_bytes(text::trim(*key)))
    return UpgradeHead::Bad;
  return UpgradeHead::Valid;
}

}  // namespace server
