// The door relays kept in "doors.json" and the log of openings in
// "door-log.json", both in the data folder, and the HTTP Digest answer that
// second-generation Shelly relays ask for. The exchange with a relay itself
// is in door_relay.h.
//
// What the store promises:
// - Each file has one lock: every read-change-write of "doors.json" holds
//   DOORS_LOCK, every one of "door-log.json" LOG_LOCK, so no saved door and no
//   log entry is lost to a writer at the same moment.
// - Each file is replaced through a flushed temporary (mode 0600: a door holds
//   its relay's password) and a rename; a cut leaves the old file or the new.
// - A file that is there but cannot be used is never taken for an empty one by
//   a writer: it is moved aside ("<name>.damaged-<unix seconds>") and reported.
//   A door change is then refused; an opening starts a new log with its entry.
//   Views (`door_list`, `door_log`, `find`) show such a file as empty.
// - The log names a member by the pass code only, and `forget_member` drops
//   every entry of a member who is removed.
// - Passwords leave the store only through `find`, for the relay exchange.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace door {

inline constexpr std::string_view kDoorsFile = "doors.json";
inline constexpr std::string_view kLogFile = "door-log.json";

// The log keeps this many newest entries.
inline constexpr std::size_t kLogLimit = 2000;
// How long a relay stays on per pulse, at most.
inline constexpr std::uint32_t kMaxSeconds = 30;

// Shown on a door whose relay has no password.
inline constexpr std::string_view kNoPasswordWarning =
    "비밀번호가 없습니다 — 같은 와이파이에 있는 누구나 이 문을 열 수 있습니다. 셸리 앱에서 비밀번호를 걸고 "
    "여기에도 넣으세요.";

inline constexpr std::string_view kAddressRequired = "셸리 주소가 필요합니다. 셸리 앱에서 IP를 확인하세요.";
// The address goes into the relay's URL: a host name or IP address and at most a port.
inline constexpr std::string_view kAddressShape =
    "셸리 주소는 192.168.0.51 또는 192.168.0.51:8080 처럼 주소와 포트만 적어 주세요.";
inline constexpr std::string_view kZeroSeconds = "열려 있을 시간이 0초면 문이 안 열립니다.";
inline constexpr std::string_view kTooManySeconds =
    "초까지만 됩니다. 그보다 길면 문이 아니라 열린 출입구입니다.";
inline constexpr std::string_view kBadGeneration = "셸리 세대는 1 또는 2입니다.";
inline constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";
inline constexpr std::string_view kNoSuchDoor = "없는 문입니다.";
inline constexpr std::string_view kDoorsUnreadable = "문 설정 파일을 읽지 못했습니다.";
inline constexpr std::string_view kDoorsSetAside =
    "문 설정 파일이 손상되어 옆에 옮겨 두었습니다. 문을 다시 저장해 주세요.";
inline constexpr std::string_view kLogUnreadable = "출입 기록 파일을 읽지 못했습니다.";

extern std::mutex DOORS_LOCK;
extern std::mutex LOG_LOCK;

// --- Doors -------------------------------------------------------------------

// The stored doors (a JSON array); empty when the file is missing or cannot be used.
Json load_doors();

// Replaces "doors.json" with {"doors": doors}, two-space indented, through
// "doors.json.tmp". kSaveFailed and the system's description on failure; the
// file on disk is then unchanged. The caller holds DOORS_LOCK.
Result<void> save_doors(const Json& doors);

// {"doors": [...]}: every stored door without its "password", followed by
// "protected" (the password is a non-empty text) and "warn". A missing,
// unreadable or damaged "doors.json" lists no doors. Never fails.
Json door_list();

// True for a relay address that is a host name, an IPv4 address or a
// bracketed IPv6 address, with at most a port after it: nothing that could
// change the URL it is put into.
bool address_ok(std::string_view address);

struct DoorFields {
  std::string id, name, ip;
  std::uint8_t gen = 2;
  std::uint32_t channel = 0, seconds = 5;
  std::string user, password;
};

// Checks the fields, replaces any door of the id by the new one at the end of
// the list and saves; answers `door_list`.
Result<Json> door_save(const DoorFields& fields);

// Drops every door of the id (none is no error) and saves; answers `door_list`.
Result<Json> door_remove(const std::string& id);

// The stored door of the id, password included, or kNoSuchDoor.
Result<Json> find(const std::string& id);

// --- The log -----------------------------------------------------------------

// {"log": [...]} as stored, oldest first; an empty list when the file is
// missing or cannot be used. Never fails.
Json door_log();

// Appends the entry, keeping the newest kLogLimit. Failures go to standard
// error only: an opening is never undone or refused for its log line.
void log_open(const Json& entry);

// Drops every entry whose "asset" is the code, for a member who is removed.
// A log that cannot be used is moved aside and answered with kLogUnreadable.
Result<void> forget_member(const std::string& asset);

// --- Digest ------------------------------------------------------------------

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// The Authorization value answering a relay's Digest challenge with SHA-256
// (nc 00000001, qop auth), or nothing when the challenge has no realm or no
// nonce. Values are found by name as second-generation relays write them,
// quoted or bare.
std::optional<std::string> digest_header(std::string_view challenge, std::string_view user,
                                         std::string_view password, std::string_view method,
                                         std::string_view uri, std::string_view cnonce);

// Registers door_list, door_save, door_remove and door_log.
void register_commands(lib::Table& table);

}  // namespace door
