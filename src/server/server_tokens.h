// Role tokens: the secrets with which the owner's, staff and door-scanner
// phones prove their role to the phone server, the file "tokens.json" that
// keeps them across restarts, and the switch that opens staff routes to
// outside clients.
//
// There are three tokens ("owner", "staff", "scanner") with one shared expiry,
// 30 days after issue. They are secrets: they live only in "tokens.json"
// (mode 0600), the shared state, the role links and the "x-zulto-token"
// header; nothing here writes one to a log. Changes take the locks in the
// order owner_token, role_tokens, tokens_expire_at, write the file while
// holding them, and change memory only after the write succeeded, so a reader
// never sees half of a change and a failed write changes nothing.
//
// Every operation that reads the clock has a form taking `now` (Unix seconds)
// so the expiry boundaries can be tested; the plain form reads token_clock().
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/core.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

// The life of a set of tokens: 30 days.
inline constexpr std::int64_t kTokenLifeSeconds = 2'592'000;
// The file in the data folder.
inline constexpr std::string_view kTokensFile = "tokens.json";

// Renewal.
inline constexpr std::string_view kKeysLockFailed = "연결 열쇠 잠금을 확인하지 못했습니다.";
inline constexpr std::string_view kExpiryLockFailed = "연결 만료 잠금을 확인하지 못했습니다.";
inline constexpr std::string_view kNoSafeTokens = "안전한 새 연결 열쇠를 만들지 못했습니다. 앱을 다시 열어 주세요.";
inline constexpr std::string_view kRenewSaveFailed =
    "만료된 연결을 갱신하지 못했습니다. 저장소 권한·남은 공간을 확인한 뒤 이 컴퓨터에서 폰 연결/손님 QR을 다시 "
    "열어 주세요. 새 QR은 아직 만들지 않았습니다.";
// Rotation, log-out and the remote switch.
inline constexpr std::string_view kLockFailed = "잠금 실패";
inline constexpr std::string_view kRoleNotRotatable = "이 역할은 새로 만들 수 없습니다.";
inline constexpr std::string_view kRotateSaveFailed =
    "새 연결 열쇠를 저장하지 못해 기존 연결을 바꾸지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.";
inline constexpr std::string_view kLogoutSaveFailed =
    "새 연결 열쇠를 저장하지 못해 로그아웃을 완료하지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.";
inline constexpr std::string_view kLogoutMessage = "모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.";
inline constexpr std::string_view kLogoutNext = "직원 폰과 사장 폰에 새 QR을 다시 찍어 주세요.";
inline constexpr std::string_view kRemoteOnNote =
    "이제 바깥 주소로도 계산대·직원 화면이 열립니다. 폰을 잃어버리면 「모든 폰 로그아웃」을 누르세요.";
inline constexpr std::string_view kRemoteOffNote =
    "바깥 주소로는 손님 화면만 열립니다. 계산대와 직원 화면은 가게 안에서만 열립니다.";

// The current Unix time as the token tests read it: whole seconds, 0 before 1970.
std::int64_t token_clock();

// ---------------------------------------------------------------------------
// The file "tokens.json" in the data folder.

// A new token: 32 bytes of the secure generator as 64 lowercase hex digits;
// the empty text when the generator failed or gave 32 zero bytes.
std::string random_token();

// The stored owner token and role map ("staff", "scanner") when the file is
// complete and its integer "expires_at" lies after `now`; nothing otherwise
// (missing, unreadable, not JSON, expired, a token shorter than 32 characters).
std::optional<std::pair<std::string, std::map<std::string, std::string>>> load_tokens();
std::optional<std::pair<std::string, std::map<std::string, std::string>>> load_tokens(std::int64_t now);

// The stored integer "expires_at", passed or not; nothing when there is none.
std::optional<std::int64_t> stored_token_expiry();

// Replaces the file: "owner", "expires_at", "staff", "scanner" in this order,
// a missing role written as the empty text. The writer's error is the answer.
std::expected<void, std::error_code> save_tokens_until(const std::string& owner,
                                                       const std::map<std::string, std::string>& roles,
                                                       std::int64_t expires_at);

// `now` plus the token life, saturating; a clock before 1970 counts as 0.
std::int64_t token_expiry_from(std::int64_t now);

// ---------------------------------------------------------------------------
// Tokens in the shared state.

// Whether `now` is before the shared expiry; a broken lock gives false.
bool tokens_live(const ServerState& state);
bool tokens_live(const ServerState& state, std::int64_t now);

// Whether two tokens are equal; equal lengths are compared over their whole
// length in constant time, so the time taken shows nothing of a guess.
bool same_token(std::string_view a, std::string_view b);

// The role a token gives while the tokens are live: "owner", "staff" or
// "scanner"; nothing for an empty, wrong or expired token. Takes one lock at a
// time (expiry, owner, role map); a broken lock counts as no match. The gates
// read the token from the request's "x-zulto-token" header and ask this.
std::optional<std::string> role_of_token(const ServerState& state, std::string_view token);
std::optional<std::string> role_of_token(const ServerState& state, std::string_view token, std::int64_t now);

// Makes three new tokens when the shared expiry has passed, saves them, then
// puts them in memory; answers whether it did. Live tokens are never touched,
// so any number of callers at once make at most one new set.
Result<bool> renew_expired_role_tokens(const ServerState& state);
Result<bool> renew_expired_role_tokens(const ServerState& state, std::int64_t now);

// How often a running phone server looks whether its tokens have expired.
inline constexpr std::chrono::seconds kRenewCheckEvery{60};

// Keeps renewing expired tokens while the program runs, so a server that has
// been up longer than the token life still admits phones that scan the new
// links; checks at once, then every `every`, reading `clock`, until `stop`
// is requested (the program never asks). A failed renewal is written to
// standard error once, until a later check succeeds.
rt::Task<void> keep_role_tokens_renewed(ServerState state,
                                        std::chrono::milliseconds every = kRenewCheckEvery,
                                        std::function<std::int64_t()> clock = token_clock,
                                        std::stop_token stop = {});

// Gives one role ("staff" or "scanner") a new token and restarts the shared
// life of all three; the other roles' tokens keep working.
Result<void> rotate_role_token(const ServerState& state, std::string_view role);
Result<void> rotate_role_token(const ServerState& state, std::string_view role, std::int64_t now);

// Replaces all three tokens: every phone must scan a new link.
// Answers {"done": true, "message", "next"}.
Result<Json> logout_all_phones(const ServerState& state);
Result<Json> logout_all_phones(const ServerState& state, std::int64_t now);

// The remote-administration switch (off at every start, never saved).
bool remote_admin_get(const ServerState& state);
// Answers {"on", "note"}.
Result<Json> remote_admin_set(const ServerState& state, bool on);

// The staff and scanner links: "sablewick-shop://<address>:<phone port>/staff#t=<token>"
// and ".../scan#t=<token>", each followed by "&k=<desk key>" when a key is given.
std::pair<std::string, std::string> role_urls(std::string_view address, std::string_view staff_token,
                                              std::string_view scanner_token,
                                              std::optional<std::string_view> desk_key);
// The same links for a server on the given port.
std::pair<std::string, std::string> role_urls(std::string_view address, std::uint16_t port,
                                              std::string_view staff_token, std::string_view scanner_token,
                                              std::optional<std::string_view> desk_key);

// The desktop commands of the tokens: remote_admin_get, remote_admin_set,
// logout_all_phones, rotate_role_token; each asks `state` for the shell's record.
void register_token_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
