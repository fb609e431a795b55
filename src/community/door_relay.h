// The exchange with a door's Shelly relay over plain HTTP on the shop network,
// and the desk commands that open a door: by hand, for a member after the
// pass check, or only to see that the relay answers.
//
// What the exchange promises:
// - Each request is given 3 seconds in all (name look-up, connecting, sending,
//   reading), and a relay that asks for a login gets one second request: HTTP
//   Basic for a first-generation relay, HTTP Digest with SHA-256 for any other.
// - Redirects are never followed; the relay's address is only ever a host and
//   a port (door::address_ok), so nothing stored can point a request elsewhere.
// - A pulse asks the relay to switch itself off after the open time: the
//   program sends nothing more, so the door closes even if the program stops.
// - Every opening and every refusal is logged (door::log_open); a member is
//   named there by the pass code only.
// - No lock is held while a relay is asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace door {

inline constexpr std::chrono::seconds kRequestLimit{3};
inline constexpr std::uint32_t kDefaultSeconds = 5;

inline constexpr std::string_view kUnreachable = "셸리에 닿지 못했습니다: ";
// What follows kUnreachable when a request's limit passed.
inline constexpr std::string_view kTimedOut = "응답이 3초 안에 오지 않았습니다";
inline constexpr std::string_view kPasswordNeeded =
    "이 셸리는 비밀번호가 걸려 있습니다. 설정에 비밀번호를 넣으세요.";
inline constexpr std::string_view kBadChallenge = "셸리가 보낸 인증 요청을 읽지 못했습니다: ";
// A login value that would break the request's header.
inline constexpr std::string_view kBadLogin = "셸리 아이디에 쓸 수 없는 글자가 있습니다.";
inline constexpr std::string_view kPassChecked = "회원권은 확인됐습니다. 직접 열어 주세요.";
inline constexpr std::string_view kCountedButShut = "회원권은 확인됐지만 문이 안 열림: ";
inline constexpr std::string_view kCannotEnter = "들어올 수 없습니다";
inline constexpr std::string_view kByHand = "사장";
inline constexpr std::string_view kProbeOk = "셸리와 연결됐습니다.";

struct Reply {
  std::uint16_t status = 0;
  std::string body;  // UTF-8, bad bytes replaced; empty when it could not be read
};

// One GET of the path (with its query) at the door's relay, with the login
// the relay asks for. The door is a stored door object, as `find` gives it.
rt::Task<Result<Reply>> call(Json door, std::string path, std::string cnonce);

// The relay request that switches the door's channel on for its open time.
std::string pulse_path(const Json& door);

// Switches the relay on for the door's open time; the relay's refusal or the
// exchange's failure as the error text.
rt::Task<Result<void>> pulse(Json door, std::string cnonce);

// The pass check of a member at the door: the decorated pass after the visit
// is recorded, or the refusal. One call records one visit.
using CheckIn = std::function<Result<Json>(const std::string& asset, std::int64_t now)>;

rt::Task<Result<Json>> door_open(std::string door_id, std::string reason, std::int64_t now,
                                 std::string cnonce);
rt::Task<Result<Json>> door_probe(std::string id, std::string cnonce);
// Checks the member in once, then opens the door for a valid pass; the
// outcome is in the answer, an error only when the door does not exist.
rt::Task<Result<Json>> open_for_member(std::string asset, std::string door_id, std::int64_t now,
                                       std::string cnonce, CheckIn check_in);

// Registers door_open and door_probe.
void register_relay_commands(lib::Table& table);
// Registers open_for_member with the pass store's check-in.
void register_member_opening(lib::Table& table, CheckIn check_in);

}  // namespace door
