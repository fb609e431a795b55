// What is done with a member pass day to day: finding and checking members in,
// lengthening, pausing and topping up passes, the member list, staff memos and
// the reduced member card a staff phone reads.
//
// Every change is one transaction on the book: under STORE_LOCK it loads the
// book for a change (a damaged book is refused, never written over), changes
// one pass, saves it through the book's crash-safe writer and answers the pass
// as `decorate` shows it for "today", the UTC date of the time handed in. A
// check-in of a big book is one line in the book's visits journal instead
// (pass::record_visit). Views (the look-up, the list) read without the lock
// and see the journal's visits as if the book held them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace pass {

inline constexpr std::string_view kNotRegistered = "등록되지 않은 회원입니다.";
inline constexpr std::string_view kCannotEnter = "들어올 수 없습니다";
inline constexpr std::string_view kMemoAuthor = "MEMO_INVALID: 메모 작성 권한을 확인해 주세요.";
inline constexpr std::string_view kMemoControl = "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다.";
inline constexpr std::string_view kMemoLength = "MEMO_INVALID: 메모는 1~300자 한 줄로 적어 주세요.";
inline constexpr std::string_view kMemoLimit = "MEMO_LIMIT: 메모는 한 회원에 50개까지 적을 수 있습니다.";
inline constexpr std::string_view kMemoChanged = "메모가 바뀌었습니다. 다시 열어 주세요.";

// The most recent check-in times a pass keeps, and the memos a member holds.
inline constexpr std::size_t kVisitsKept = 200;
inline constexpr std::size_t kMemosKept = 50;

// --- Check-in -----------------------------------------------------------------

// Admits the member of `asset` at `now`: the pass must be valid today; a punch
// pass spends one visit, every pass records the time (the newest 200 kept).
// The decorated pass after the visit, or the refusal (the pass's reason,
// kNotRegistered, the book's read or save error); a refusal writes nothing.
// One call is one visit: the door opening calls this once and nothing else.
Result<Json> check_in(const std::string& asset, std::int64_t now);

// {"matches": [decorated passes], "today"}: every pass whose name contains the
// query, whose phone ends with it or whose asset contains it (letter case
// ignored for names and assets), in book order; {"matches": []} for a blank query.
Json check_in_lookup(std::string_view query, std::int64_t now);

// --- Pass changes ---------------------------------------------------------------

// Moves "expires" from the later of today and the stored end by whole calendar
// months, then by days.
Result<Json> extend(const std::string& asset, std::int64_t days, std::int64_t months, std::int64_t now);

// Freezing notes today in "frozen_at"; resuming gives the frozen days back on
// "expires" and clears "frozen_at".
Result<Json> set_frozen(const std::string& asset, bool frozen, std::int64_t now);

// Adds `count` (may be negative) to "visits_total".
Result<Json> add_visits(const std::string& asset, std::int64_t count, std::int64_t now);

// {"members": [decorated passes], "today"}: most recently updated first.
Json list_members(std::int64_t now);

// --- Memos and the member card ------------------------------------------------

// The memo as one line: line breaks become spaces, trimmed, 1 to 300
// characters, no control characters.
Result<std::string> clean_memo(std::string_view text);

// Appends {"at", "by", "text"} to the member's memos ("by" is "owner", "staff"
// or "scanner"); answers the whole new list. The pass's "updated" stays.
Result<Json> append_memo(const std::string& asset, std::string_view author, std::string_view text,
                         std::int64_t at);

// {"code", "memos"} after an owner's memo.
Result<Json> member_memo_add(const std::string& asset, std::string_view text, std::int64_t now);

// Removes memo `index` only when its "at" is `at`, then rewrites the backup
// copy so the memo is gone from both files; {"code", "memos"}.
Result<Json> member_memo_delete(const std::string& asset, std::int64_t at, std::uint64_t index);

// {"code", "name", "until", "kind", "visits_left", "memos", "groups",
// "redacted"}: the card without phone, note or extra details; nothing personal
// of a redacted member.
Result<Json> member_info(const std::string& asset);

// Registers check_in, check_in_lookup, add_visits, extend, set_frozen,
// list_members, period_end, member_memo_add and member_memo_delete.
void register_visit_commands(lib::Table& table);

}  // namespace pass
