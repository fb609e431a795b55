// How a member pass is judged and shown: whether it lets its holder in on a
// day and why not, the status of the member list, the display fields added to
// a pass wherever it is answered, and the calendar of period ends. Pure: no
// file, no lock, no clock; "today" is always a YYYYMMDD integer handed in.
//
// Dates are year * 10000 + month * 100 + day. Their digits are not checked: a
// day past its month's end counts on into the next month, as the desk and the
// book have always stored them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace pass {

inline constexpr std::string_view kFrozen = "정지 중";
inline constexpr std::string_view kVisitsUsedUp = "횟수를 다 썼습니다";
inline constexpr std::string_view kPastEnd = "기한이 지났습니다";
// A move of a date or a count whose result no longer fits the stored number.
inline constexpr std::string_view kOutOfRange = "날짜나 횟수가 너무 큽니다.";

struct Validity {
  bool valid = true;
  std::string why;  // empty when valid
};

// Days from the date a to the date b on the proleptic Gregorian calendar.
std::int64_t days_between(std::int64_t a, std::int64_t b);

// The date `days` after `ymd` (negative: before), normalised; nothing when the
// result does not fit the YYYYMMDD integer.
std::optional<std::int64_t> add_days(std::int64_t ymd, std::int64_t days);

// The date moved by whole calendar months, the day held to the target month's
// last day; nothing when the result does not fit.
std::optional<std::int64_t> shift_months(std::int64_t ymd, std::int64_t months);

// Frozen first, then visits for a punch pass, then the end date for any other.
Validity member_validity(const Json& pass, std::int64_t today);

// "over" when not valid; "ending" for a valid "period" pass with seven days or
// fewer left, the last day included; "active" otherwise.
std::string member_status(const Json& pass, std::int64_t today);

// A copy of the pass with "groups" cleaned and "status", "valid", "why",
// "left", "age" (when the birth year is readable), "visit_count",
// "last_visit", "visits_30d" and "days_left" set for the day. A value that is
// not an object comes back as it is.
Json decorate(const Json& pass, std::int64_t today);

// {"start", "end", "days"}: the last day of a period of `months` calendar
// months and `extra_days` from `from`, and its length counting both ends.
// Nothing when the end does not fit the YYYYMMDD integer.
std::optional<Json> period_end(std::int64_t from, std::int64_t months, std::int64_t extra_days);

// The integer member `key` of the pass; 0 when missing, fractional or not a number.
std::int64_t int_field(const Json& pass, const char* key);

}  // namespace pass
