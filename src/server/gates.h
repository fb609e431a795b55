// The two doors in front of every phone route that belong to the server
// itself: the outer gate (inside or outside the shop, the customer
// allow-list, the LAN rule) and the role tests the owner and staff routes
// use.
//
// Inside means more than a Host header that names this computer or the shop
// network: the server listens on every interface, so the connection's own
// client address must also be loopback or a private address. A request that
// reaches the server through the quick tunnel comes from loopback but names
// the tunnel's public host, and so stays outside. An inner request opened
// from a sealed envelope has no client address of its own and takes the
// verdict of the outer request that carried it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/core.h"
#include "server/phone_http.h"
#include "server/server_state.h"

namespace server {

enum class AuthFail : std::uint8_t { RemoteOff = 0, BadToken = 1, ForbiddenRole = 2 };

// {"error":"권한 없음","code": "REMOTE_OFF" | "BAD_TOKEN" | "FORBIDDEN_ROLE"}
Json auth_fail_json(AuthFail kind);

// Every byte printable ASCII (0x20..0x7E) or a tab.
bool visible_text(std::string_view value);

// Loopback (127.0.0.0/8, ::1) or a private address (10/8, 172.16/12,
// 192.168/16, 169.254/16, and the IPv6 unique-local and link-local ranges).
bool peer_is_local(std::string_view ip);
bool peer_is_loopback(std::string_view ip);

// Whether the Host header alone names something other than this computer or
// the shop network. Inside are, without their port: an address literal
// (IPv4, or IPv6 in brackets) that is loopback or private by the ranges of
// peer_is_local, "localhost", and this computer's own ".local" name; any
// other name is outside, also one that only begins like a private address or
// ends in ".local".
bool host_from_outside(const std::vector<Header>& headers);

// The ".local" name this computer answers to on the shop network: the first
// label of its host name, lower-cased, followed by ".local"; the empty text
// when the host name cannot be read.
std::string machine_local_name();
// Tests name the computer themselves; nothing gives it its own name again.
void set_machine_name_for_tests(std::optional<std::string> host_name);
// Whether the request comes from outside: its Host says so, or its client
// address is neither loopback nor private, or (inner requests) the outer
// request came from outside.
// A verdict the serve task recorded on the request (note_outside) is read
// instead of judged again.
bool from_outside(const Request& request);
// Judges the request as from_outside does and records the verdict on it, for
// the serve task: once per request as its head arrives, with `peer_local`
// what peer_is_local said of the connection's client address, judged once
// per connection.
void note_outside(Request& request, bool peer_local);

// Whether a request may not reach `path` from where it comes.
bool outside_blocked(const ServerState& state, const Request& request, std::string_view path);

// The outer gate: a refusal, or nothing when the request passes.
std::optional<Response> outside_gate(const ServerState& state, const Request& request);

// Whether the request comes from the desk's own web view.
bool trusted_loopback_request(const Request& request, bool strict);

// "owner", "staff", "scanner", or none.
std::optional<std::string> role_of(const ServerState& state, const Request& request);
// None when the request carries the live owner token and may use an owner route.
std::optional<AuthFail> admin_authed_reason(const ServerState& state, const Request& request);

// The refusal (with 423) of an owner route that would change the computer or
// spend the owner's money while the desk app is locked.
inline constexpr std::string_view kDeskLocked =
    "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.";

// The headers of the "/ipfs/{*path}" proxy answer.
std::array<std::pair<std::string, std::string>, 3> relay_headers(std::string_view content_type);

}  // namespace server
