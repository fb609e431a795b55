#include "server/gates.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include "common/json.h"
#include "common/phone_port.h"
#include "common/text.h"
#include "server/server_tokens.h"

namespace server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kGateAuthFail = "권한 없음";
constexpr std::string_view kGateInsideOnly = "이 주소는 가게 안에서만 열립니다.";
constexpr std::string_view kGateTokenHeader = "x-zulto-token";

// The paths an outside client reaches while remote administration is off.
constexpr std::array<std::string_view, 56> kGateCustomerPaths = {
    "/",
    "/buy",
    "/shops",
    "/ipfs/",
    "/wallet",
    "/legacy-wallet",
    "/api/qr",
    "/i18n.js",
    "/zibo.js",
    "/help.js",
    "/tabs.js",
    "/report.js",
    "/wallet-boot.js",
    "/wallet.bundle.js",
    "/wallet-integrity.js",
    "/wallet-integrity.json",
    "/shop-seal.bundle.js",
    "/shops.bundle.js",
    "/icon.svg",
    "/favicon-32.png",
    "/rvn-icon-192.png",
    "/manifest.json",
    "/api/ask",
    "/api/shop",
    "/api/shops",
    "/api/shop-profile",
    "/api/shop-history",
    "/api/pins",
    "/api/ai-status",
    "/api/ipfs-kind",
    "/api/notices",
    "/api/directions",
    "/api/order",
    "/api/order-state",
    "/api/slots",
    "/api/wait",
    "/api/wait/cancel",
    "/api/ship",
    "/api/paid",
    "/api/relay",
    "/api/offer",
    "/api/claim",
    "/api/check-address",
    "/api/bug-reports",
    "/api/nostr/query",
    "/api/nostr/publish",
    "/api/network",
    "/api/capabilities",
    "/api/chain/shops",
    "/api/chain/asset",
    "/api/chain/coin",
    "/api/chain/coins",
    "/api/chain/address",
    "/api/chain/send",
    "/api/chain/history",
    "/api/chain/transaction",
};

// Headers a proxy or the tunnel adds; the shop network's own sync peers never
// send them, so their presence alone marks a request as passed on.
constexpr std::array<std::string_view, 11> kGateForwardingHeaders = {
    "cf-connecting-ip", "cf-ray",          "cf-ipcountry",     "cf-visitor",
    "cdn-loop",         "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto",
    "x-forwarded-port", "forwarded",       "x-real-ip",
};

bool gate_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A header's value when it is visible text; anything else counts as absent.
std::optional<std::string_view> gate_visible_header(const std::vector<Header>& headers,
                                                    std::string_view name) {
  const auto value = first_header(headers, name);
  if (!value || !visible_text(*value)) return std::nullopt;
  return value;
}

// The IPv4 address in network order when `ip` is one, directly or mapped into IPv6.
std::optional<std::uint32_t> gate_ipv4_of(std::string_view ip) {
  if (ip.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return ntohl(v4.s_addr);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
      return (std::uint32_t{v6.s6_addr[12]} << 24) | (std::uint32_t{v6.s6_addr[13]} << 16) |
             (std::uint32_t{v6.s6_addr[14]} << 8) | std::uint32_t{v6.s6_addr[15]};
    }
  }
  return std::nullopt;
}

std::optional<in6_addr> gate_ipv6_of(std::string_view ip) {
  if (ip.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(ip);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  return v6;
}

bool gate_in_net(std::uint32_t address, std::uint32_t net, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (address & mask) == net;
}

bool gate_private_v4(std::uint32_t a) {
  return gate_in_net(a, 0x0A000000, 8) || gate_in_net(a, 0xAC100000, 12) || gate_in_net(a, 0xC0A80000, 16) ||
         gate_in_net(a, 0xA9FE0000, 16);
}

// Four decimal numbers 0..255 without leading zeros, as the LAN rule reads a host.
std::optional<std::uint32_t> dotted_quad(std::string_view host) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const auto dot = host.find('.');
    const auto piece = part < 3 ? host.substr(0, dot) : host;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    if (!gate_digits(piece) || piece.size() > 3 || (piece.size() > 1 && piece.front() == '0'))
      return std::nullopt;
    unsigned value = 0;
    for (const char c : piece)
      value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    if (part < 3) host.remove_prefix(dot + 1);
  }
  return address;
}

// One label before ".local": letters, digits and inner hyphens, 1 to 63 long.
bool one_label_local(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (!host.ends_with(kLocal)) return false;
  const auto label = host.substr(0, host.size() - kLocal.size());
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The Host checks of the LAN sync routes, before the general inside test.
bool lan_host_acceptable(const std::vector<Header>& headers) {
  for (const auto name : kGateForwardingHeaders) {
    if (header_count(headers, name) > 0) return false;
  }
  if (header_count(headers, "host") != 1) return false;
  const auto raw = *first_header(headers, "host");
  if (!visible_text(raw)) return false;
  const auto value = text::ascii_lower(raw);
  std::string_view host = value;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (!gate_digits(port) || port.size() > 5) return false;
    host = host.substr(0, colon);
  }
  if (const auto address = dotted_quad(host)) return gate_private_v4(*address);
  return one_label_local(host);
}

// A Host value split from its port: the name, or the address literal within
// brackets, as sent (a view into the header, case kept). Nothing when the
// value has no name, an unbracketed colon beyond the port's, or a port that
// is not 1 to 5 digits.
struct GateHost {
  std::string_view name;
  bool bracketed = false;
};

// ASCII letters compare without case, as host names do.
bool gate_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<GateHost> gate_host_of(std::string_view value) {
  GateHost host;
  std::string_view rest;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host.name = value.substr(1, close - 1);
    host.bracketed = true;
    rest = value.substr(close + 1);
  } else {
    const auto colon = value.find(':');
    host.name = value.substr(0, colon);
    if (colon != std::string_view::npos) rest = value.substr(colon);
  }
  if (!rest.empty()) {
    const auto port = rest.substr(1);
    if (rest.front() != ':' || !gate_digits(port) || port.size() > 5) return std::nullopt;
  }
  if (host.name.empty()) return std::nullopt;
  return host;
}

// The address a Host names as a literal: IPv4 in dotted form, IPv6 only in
// brackets.
std::optional<asio::ip::address> gate_host_address(const GateHost& host) {
  // The dotted form the address parser takes, read without a terminated copy.
  if (!host.bracketed) {
    const auto v4 = dotted_quad(host.name);
    if (!v4) return std::nullopt;
    return asio::ip::address(asio::ip::address_v4(*v4));
  }
  if (host.name.find('\0') != std::string_view::npos) return std::nullopt;
  // The parser wants a terminated text. Any literal of a usual form fits in
  // this much; a longer one still goes to it, copied, so it judges it.
  std::array<char, 64> small{};
  std::string large;
  const char* text = nullptr;
  if (host.name.size() < small.size()) {
    std::copy(host.name.begin(), host.name.end(), small.begin());
    text = small.data();
  } else {
    large = std::string(host.name);
    text = large.c_str();
  }
  boost::system::error_code failed;
  const auto v6 = asio::ip::make_address_v6(text, failed);
  if (failed) return std::nullopt;
  return asio::ip::address(v6);
}

// Loopback or private, by the same ranges as the client address.
bool gate_address_local(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return gate_address_local(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
  if (address.is_v4()) {
    const std::uint32_t v4 = address.to_v4().to_uint();
    return gate_in_net(v4, 0x7F000000, 8) || gate_private_v4(v4);
  }
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_loopback() || v6.is_link_local()) return true;
  return (v6.to_bytes()[0] & 0xFE) == 0xFC;  // fc00::/7
}

std::mutex gate_machine_name_mutex;
std::optional<std::string> gate_machine_name_override;

bool on_customer_list(std::string_view path) {
  if (std::ranges::find(kGateCustomerPaths, path) != kGateCustomerPaths.end()) return true;
  if (path.starts_with("/ipfs/")) return true;
  // The assistant's face pictures.
  return path.size() >= 7 && path.starts_with("/vezav-") &&
         (path.ends_with(".webp") || path.ends_with(".png"));
}

std::string gate_token_of(const Request& request) {
  const auto value = gate_visible_header(request.headers, kGateTokenHeader);
  return value ? std::string(*value) : std::string();
}

}  // namespace

Json auth_fail_json(AuthFail kind) {
  std::string_view code = "REMOTE_OFF";
  switch (kind) {
    case AuthFail::RemoteOff:
      code = "REMOTE_OFF";
      break;
    case AuthFail::BadToken:
      code = "BAD_TOKEN";
      break;
    case AuthFail::ForbiddenRole:
      code = "FORBIDDEN_ROLE";
      break;
  }
  Json body = Json::object();
  body["error"] = std::string(kGateAuthFail);
  body["code"] = std::string(code);
  return body;
}

bool visible_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t';
  });
}

bool peer_is_loopback(std::string_view ip) {
  if (const auto v4 = gate_ipv4_of(ip)) return gate_in_net(*v4, 0x7F000000, 8);
  const auto v6 = gate_ipv6_of(ip);
  return v6 && IN6_IS_ADDR_LOOPBACK(&*v6);
}

bool peer_is_local(std::string_view ip) {
  if (const auto v4 = gate_ipv4_of(ip)) return gate_in_net(*v4, 0x7F000000, 8) || gate_private_v4(*v4);
  const auto v6 = gate_ipv6_of(ip);
  if (!v6) return false;
  if (IN6_IS_ADDR_LOOPBACK(&*v6)) return true;
  const auto first = v6->s6_addr[0];
  const auto second = v6->s6_addr[1];
  const bool unique_local = (first & 0xFE) == 0xFC;                  // fc00::/7
  const bool link_local = first == 0xFE && (second & 0xC0) == 0x80;  // fe80::/10
  return unique_local || link_local;
}

std::string machine_local_name() {
  std::string name;
  {
    std::lock_guard lock(gate_machine_name_mutex);
    if (gate_machine_name_override) name = *gate_machine_name_override;
  }
  if (name.empty()) {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) == 0) name = buffer.data();
  }
  name = text::ascii_lower(name.substr(0, name.find('.')));
  if (name.empty()) return {};
  return name + ".local";
}

void set_machine_name_for_tests(std::optional<std::string> host_name) {
  std::lock_guard lock(gate_machine_name_mutex);
  gate_machine_name_override = std::move(host_name);
}

bool host_from_outside(const std::vector<Header>& headers) {
  const auto value = gate_visible_header(headers, "host");
  if (!value) return true;
  // Judged on the value as sent: names compare without case, and the
  // address parsers read hex digits in either case.
  const auto host = gate_host_of(*value);
  if (!host) return true;
  // Only whole names and whole addresses count: a name that merely begins
  // like a private address ("10.evil.example") or ends in ".local" can be
  // pointed at this computer by anyone's DNS, and a page of the desk's own
  // browser or a shop phone's would then reach the inside pages.
  if (const auto address = gate_host_address(*host)) return !gate_address_local(*address);
  if (host->bracketed) return true;
  if (gate_same_name(host->name, "localhost")) return false;
  const std::string own = machine_local_name();
  return own.empty() || !gate_same_name(host->name, own);
}

namespace {

// `peer_local`: what peer_is_local says of the request's client address, if
// it has one.
bool judged_outside(const Request& request, std::optional<bool> peer_local) {
  if (host_from_outside(request.headers)) return true;
  // The server listens on every interface, so a Host header naming the shop
  // network proves nothing by itself: the connection must come from it too.
  if (peer_local && !*peer_local) return true;
  if (request.outer_outside) return *request.outer_outside;
  // Neither a client address nor an outer verdict: nothing shows it is inside.
  return !peer_local.has_value();
}

}  // namespace

bool from_outside(const Request& request) {
  if (request.outside) return *request.outside;
  return judged_outside(request, request.peer ? std::optional<bool>(peer_is_local(request.peer->ip)) : std::nullopt);
}

void note_outside(Request& request, bool peer_local) {
  request.outside = judged_outside(request, request.peer ? std::optional<bool>(peer_local) : std::nullopt);
}

bool outside_blocked(const ServerState& state, const Request& request, std::string_view path) {
  if (path == "/lan" || path.starts_with("/lan/")) {
    if (!lan_host_acceptable(request.headers)) return true;
    // The quick tunnel's client reaches the server from loopback, as any
    // program of this computer does: no device of the shop network does.
    if (request.peer && peer_is_loopback(request.peer->ip)) return true;
    return from_outside(request);
  }
  if (!from_outside(request)) return false;
  if (on_customer_list(path)) return false;
  return !remote_admin_get(state);
}

std::optional<Response> outside_gate(const ServerState& state, const Request& request) {
  const auto path = request_path(request.target);
  if (!outside_blocked(state, request, path)) return std::nullopt;
  if (path.size() >= 5 && path.starts_with("/api/")) {
    return json_response(401, auth_fail_json(AuthFail::RemoteOff).dump());
  }
  return text_response(403, kGateInsideOnly);
}

bool trusted_loopback_request(const Request& request, bool strict) {
  if (!request.target.starts_with('/')) return false;
  if (!request.peer || !peer_is_loopback(request.peer->ip)) return false;
  for (const auto& header : request.headers) {
    if (text::ascii_lower(header.name).starts_with("x-forwarded-")) return false;
  }
  for (const auto name : {"forwarded", "x-real-ip", "via"}) {
    if (header_count(request.headers, name) > 0) return false;
  }
  if (header_count(request.headers, "host") != 1) return false;
  const auto host = *first_header(request.headers, "host");
  if (!visible_text(host)) return false;
  const auto port = std::to_string(phone_port::configured());
  if (host != "localhost:" + port && host != "127.0.0.1:" + port && host != "[::1]:" + port) return false;
  if (!strict) return true;
  if (header_count(request.headers, "origin") != 1) return false;
  const auto origin = *first_header(request.headers, "origin");
  if (!visible_text(origin) || origin != "http://" + std::string(host)) return false;
  const auto site = gate_visible_header(request.headers, "sec-fetch-site");
  return !site || *site == "same-origin";
}

std::optional<std::string> role_of(const ServerState& state, const Request& request) {
  if (!tokens_live(state)) return std::nullopt;
  const auto token = gate_token_of(request);
  if (token.empty()) return std::nullopt;
  return role_of_token(state, token);
}

std::optional<AuthFail> admin_authed_reason(const ServerState& state, const Request& request) {
  if (!tokens_live(state)) return AuthFail::BadToken;
  if (outside_blocked(state, request, "/admin")) return AuthFail::RemoteOff;
  const auto token = gate_token_of(request);
  std::string owner;
  if (auto held = state.owner_token->lock()) owner = **held;
  if (!token.empty() && !owner.empty() && same_token(owner, token)) return std::nullopt;
  const auto role = role_of(state, request);
  if (role == "staff" || role == "scanner") return AuthFail::ForbiddenRole;
  return AuthFail::BadToken;
}

std::array<std::pair<std::string, std::string>, 3> relay_headers(std::string_view content_type) {
  return {{
      {"content-type", std::string(content_type)},
      {"content-security-policy", "sandbox"},
      {"x-content-type-options", "nosniff"},
  }};
}

}  // namespace server
