// Class sessions: dated sessions with a fixed number of seats, the people
// booked into each and a waiting list, kept in "sessions.json" in the data
// folder ({"sessions": [ClassSession, …]}).
//
// A session: {"id", "title", "starts", "minutes", "seats", "price",
// "currency", "place", "note", "booked", "waiting", "updated"}; a booking
// entry: {"name", "phone", "people", "at"}. Seats are counted in people: a
// party that does not fit waits whole, and a cancellation moves up the first
// party in line only when it fits the seats now free.
//
// Every change is made under LOCK from the load to the end of the write, so
// two desks cannot both take the last seat; a file that cannot be read as
// sessions is moved aside before the first write replaces it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/core.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace classes {

// Serialises every load-change-save of "sessions.json".
extern std::mutex LOCK;

inline constexpr const char* kNameNeeded = "이름이 필요합니다.";
inline constexpr const char* kSeatsNeeded = "자리는 1개 이상이어야 합니다.";
inline constexpr const char* kNoSession = "없는 회차입니다.";
inline constexpr const char* kNoBooking = "그 이름으로 예약된 것이 없습니다.";
// Followed by the system's reason.
inline constexpr const char* kSaveFailed = "저장하지 못했습니다: ";

inline constexpr const char* kBooked = "예약됐습니다.";
inline constexpr const char* kWaitlisted =
    "자리가 찼습니다. 대기자로 올려 두었고, 자리가 나면 순서대로 연락드립니다.";
inline constexpr const char* kCancelled = "취소했습니다.";
// kMovedUpHead + name + kMovedUpTail.
inline constexpr const char* kMovedUpHead = "취소했습니다. 대기 1번 ";
inline constexpr const char* kMovedUpTail = "님이 자동으로 들어갔습니다 — 연락해 주세요.";

// The stored sessions; empty when the file is missing, damaged or has no
// "sessions" array.
Json load();

// Writes {"sessions": sessions} through "sessions.json.tmp", making the data
// folder when missing; kSaveFailed with the reason.
Result<void> save(const Json& sessions);

// The session with "taken" (entries in "booked"), "left" (seats less the
// people booked, not below 0), "waiting_count", "full" (the people booked
// fill the seats) and "free" (no positive price) set. A value that is not an
// object comes back unchanged. Pure.
Json decorate(const Json& session);

// Saves the session under `id` (last in the file), keeping the bookings and
// waiting list of an earlier one. The decorated session, or the refusal.
Result<Json> session_save(const std::string& id, const std::string& title, const std::string& starts,
                          std::int64_t minutes, std::int64_t seats, const Json& price,
                          const std::string& currency, const std::string& place, const std::string& note,
                          std::int64_t now);

// Books `people` (below 1: 1) under `name`, onto the waiting list when they
// do not all fit. {"waitlisted", "session", "message"}.
Result<Json> session_book(const std::string& id, const std::string& name, const std::string& phone,
                          std::int64_t people, std::int64_t now);

// Cancels every booking under `name`. {"session", "promoted", "message"}.
Result<Json> session_cancel(const std::string& id, const std::string& name, std::int64_t now);

// Removes every session under `id`; the file is rewritten also when none was.
Result<void> session_remove(const std::string& id);

// {"sessions": decorated sessions by "starts" as text (file order among equals)}.
Json session_list();

// The file calls the store makes (nullptr: the system's again), for tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// session_save, session_book, session_cancel, session_remove, session_list.
void register_commands(lib::Table& table);

}  // namespace classes
