// Pass tickets: what a paid order of a pass item (a menu entry with
// "pass_months" or "pass_days") gives the customer, judged at the door and
// used there, and listed on the desk. Kept in "tickets.json" in the data
// folder as {"tickets": [...]}, in the order they were issued; a ticket is
// found by its 8-character code or by the payment address of its order.
//
// What the store promises:
// - A write replaces the file through a flushed temporary (mode 0600) and a
//   rename: a cut at any point leaves the old list or the new one whole.
// - The file is written only when a change was made.
// - A file that is there but cannot be parsed is never written over: the first
//   change moves it aside ("tickets.json.damaged-<unix seconds>") before it
//   writes; readers see such a file as no tickets.
// - A change whose write fails says so (kSaveFailed and the system's text);
//   nothing answers as stored what was not.
//
// Dates are date numbers (year * 10000 + month * 100 + day) of the UTC
// calendar; no time-zone offset is applied anywhere here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace ticket {

inline constexpr std::string_view kFileName = "tickets.json";
// Capital letters and digits that cannot be mistaken for one another.
inline constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

inline constexpr std::string_view kSaveFailed = "표를 저장하지 못했습니다: ";
inline constexpr std::string_view kNoSuchTicket = "그런 표가 없습니다.";
inline constexpr std::string_view kNotStarted = "아직 시작 안 한 표입니다";
inline constexpr std::string_view kPeriodOver = "기간이 지난 표입니다";
inline constexpr std::string_view kCannotUse = "쓸 수 없습니다";
inline constexpr std::string_view kStoreMalformed = "표 장부 형식이 올바르지 않습니다.";
inline constexpr std::string_view kNoRandom = "표 번호를 만들 난수를 얻지 못했습니다.";

// At most this many tickets per order line, and visits kept per ticket.
inline constexpr std::int64_t kMaxPerLine = 999;
inline constexpr std::size_t kVisitsKept = 200;
// A ticket stays in the file this many days after its last valid day.
inline constexpr std::int64_t kKeepDays = 90;

// Serialises every read and write of "tickets.json". Taken after
// member_privacy::GROUPS_LOCK and pass::STORE_LOCK, never before them, and no
// operation holding it takes another store's lock.
extern std::mutex LOCK;

// --- The store ---------------------------------------------------------------

// The records; empty when the file is missing, unreadable, not JSON or has no
// "tickets" array. The caller holds LOCK.
Json load();

// Replaces the file with {"tickets": records}, two-space indented, making the
// data folder when missing. A damaged file there is moved aside first; one
// that cannot be read at all is not replaced. kSaveFailed and the system's
// text on failure. The caller holds LOCK.
Result<void> save(const Json& records);

// The records, read under LOCK.
Json read_rows();

// Under LOCK: loads the records, lets `change` change them and saves them when
// it answers true. The save's error on failure.
Result<void> with_rows(const std::function<bool(Json& records)>& change);

// Puts in the file calls the store makes (nullptr: the system's); answers the
// one it replaces. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// --- Issuing -----------------------------------------------------------------

// The code for an order's address and 16 random bytes: the first eight bytes
// of SHA-256(address bytes, random bytes), each taken mod 31 in kAlphabet.
std::string code_of(std::string_view address, std::span<const unsigned char, 16> random);

// A fresh code for the order: code_of with 16 bytes of the random source.
// Nothing when the source gave none.
std::optional<std::string> code(std::string_view address);

// Puts in the random source codes are made from (nullptr: OpenSSL's); it
// fills the bytes and answers false when it could not. For tests.
using RandomSource = std::function<bool(std::span<unsigned char> out)>;
void use_random_source(RandomSource source);

// The date number of the UTC calendar date of a Unix time.
std::int64_t date_of(std::int64_t unix_seconds);

// The last valid day of a pass from `from` (a date number): the months on the
// calendar (the day of month held to the month reached), the days, less one
// day. `from` itself when that end is no 64-bit date number.
std::int64_t last_day(std::int64_t from, std::int64_t months, std::int64_t days);

// Issues the tickets of a paid order: one per unit (at most kMaxPerLine per
// line) of each item ({"name", "qty"}) whose first menu entry of that exact
// name has a whole "pass_months" or "pass_days" of at least 1. An order that
// has tickets already gets those back and nothing is issued; issuing prunes
// tickets whose last day lies kKeepDays or more before `now`'s date. Answers
// the order's tickets as stored, or kSaveFailed (nothing issued then, so a
// later call issues them afresh) or kNoRandom.
Result<Json> issue_for_order(const std::string& address, const Json& items, const Json& menu,
                             std::int64_t now);

// --- Judgement and use -------------------------------------------------------

// A copy of the ticket with "valid", "why", "left_days" and "used_today" set
// for `now`'s date; a value that is not an object comes back unchanged.
Json judge(const Json& ticket, std::int64_t now);

// {"tickets": [...]}: the order's tickets in file order, judged at `now`.
Json for_order(const std::string& address, std::int64_t now);

// The judged ticket of the code (blanks cut, upper-cased) that is not
// promoted, or kNoSuchTicket.
Result<Json> ticket_find(const std::string& code, std::int64_t now);

// Records a use of a valid ticket (the newest kVisitsKept visits kept) and
// answers it judged after the use; kNoSuchTicket, the judgement's reason for an
// invalid one, or the save's error, with nothing recorded.
Result<Json> ticket_use(const std::string& code, std::int64_t now);

// {"tickets": [...], "count"}: every ticket judged at `now`, newest issued first.
Json ticket_list(std::int64_t now);

// --- Names -------------------------------------------------------------------

// Removes the "name" of every ticket whose "code" is one of `codes`, rewriting
// the file (every top-level key kept) only when a name went. A missing file is
// nothing to do; kStoreMalformed for a file that does not parse or holds no
// "tickets" array; the system's text for a failed read or write.
Result<void> redact_member_names(const std::vector<std::string>& codes);

// Registers ticket_list, ticket_find and ticket_use.
void register_commands(lib::Table& table);

}  // namespace ticket
