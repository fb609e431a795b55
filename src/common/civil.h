// Civil dates as date numbers (year × 10000 + month × 100 + day) and day
// counts since 1970-01-01, on the proleptic Gregorian calendar. Worked in a
// type wide enough that no date or count read from a 64-bit number overflows
// on the way; only a packed result is checked against the 64-bit range.
#pragma once

#include <cstdint>
#include <optional>

namespace civil {

__extension__ typedef __int128 Wide;

struct Date {
  Wide y, m, d;
};

// Rounds towards negative infinity.
Wide floor_div(Wide a, Wide b);

// Days since 1970-01-01 of a civil date; a month or day past its range rolls on.
Wide days_from_civil(Wide y, Wide m, Wide d);

Date civil_from_days(Wide days);

// The parts of a date number, unchecked.
Date split(std::int64_t ymd);

// The date number; nothing past the 64-bit range.
std::optional<std::int64_t> pack(const Date& date);

// Days since 1970-01-01 of a date number.
Wide day_number(std::int64_t ymd);

bool leap(Wide y);

// Days in month `m` (1 to 12) of year `y`.
Wide month_length(Wide y, Wide m);

// The day number of the date moved by whole calendar months, its day held to
// the target month's length.
Wide shifted_day(std::int64_t ymd, std::int64_t months);

}  // namespace civil
