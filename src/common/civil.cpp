/*
 * Converts between civil dates and day counts by starting years in March, which puts the leap day
 * at a year's end, and by splitting time into 400-year eras of 146097 days. day_number and
 * shifted_day unpack a date number with split and finish in days_from_civil; civil_from_days runs
 * the same arithmetic backwards.
 */
#include "common/civil.h"

#include <algorithm>
#include <limits>

namespace civil {

Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  // C++ division cuts towards zero: -1 / 400 is 0 and must become -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Wide days_from_civil(Wide y, Wide m, Wide d) {
  y -= m <= 2 ? 1 : 0;
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;
  // Days before the month, counted from March: April gives 31, May 61, January 306.
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

Date civil_from_days(Wide z) {
  z += 719'468;
  const Wide era = floor_div(z, 146'097);
  const Wide doe = z - era * 146'097;
  // Takes out the leap days first, so the era's last day, 146096, gives 145999 / 365 = 399 and not
  // 400.
  const Wide yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Wide mp = (5 * doy + 2) / 153;
  const Wide d = doy - (153 * mp + 2) / 5 + 1;
  const Wide m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

Date split(std::int64_t ymd) {
  return {ymd / 10'000, (ymd / 100) % 100, ymd % 100};
}

std::optional<std::int64_t> pack(const Date& c) {
  const Wide v = c.y * 10'000 + c.m * 100 + c.d;
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

Wide day_number(std::int64_t ymd) {
  const Date c = split(ymd);
  return days_from_civil(c.y, c.m, c.d);
}

bool leap(Wide y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

Wide month_length(Wide y, Wide m) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLength[static_cast<int>(m - 1)];
}

Wide shifted_day(std::int64_t ymd, std::int64_t months) {
  const Date c = split(ymd);
  // Months counted from year 0: 2024-01-31 plus 1 is 24289, so year 2024, month 2, and day 31 is
  // cut to 29.
  const Wide n = c.y * 12 + (c.m - 1) + months;
  const Wide year = floor_div(n, 12);
  const Wide month = n - year * 12 + 1;
  return days_from_civil(year, month, std::min(c.d, month_length(year, month)));
}

}  // namespace civil
