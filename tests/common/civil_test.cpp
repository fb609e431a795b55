#include "common/civil.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/oracle.h"

namespace {

// Both directions against JavaScript's own calendar: the day count of each date
// names that date there, and reads back to it here. The dates cross the epoch,
// the 100- and 400-year leap rules, month ends and the year's turn.
TEST(Civil, day_counts_match_the_javascript_calendar_both_ways) {
  struct Date {
    std::int64_t y, m, d;
  };
  std::vector<Date> dates = {{1970, 1, 1}, {1969, 12, 31}, {1900, 3, 1},   {1900, 2, 28}, {2000, 2, 29},
                             {2000, 3, 1}, {2024, 2, 29},  {2100, 2, 28},  {2100, 3, 1},  {2200, 12, 31},
                             {1601, 1, 1}, {2024, 1, 31},  {2023, 12, 31}, {1, 1, 1},     {-1, 3, 1}};
  for (std::int64_t m = 1; m <= 12; ++m)
    dates.push_back({2025, m, 15});
  Json times = Json::array();
  for (const auto& d : dates)
    times.push_back(static_cast<std::int64_t>(civil::days_from_civil(d.y, d.m, d.d)) * 86'400);
  const Json answer = oracle::run("calendar.mjs", {{"times", times}});
  ASSERT_EQ(answer["dates"].size(), dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const std::int64_t ymd = dates[i].y * 10000 + dates[i].m * 100 + dates[i].d;
    EXPECT_EQ(answer["dates"][i].get<std::int64_t>(), ymd) << ymd;
    const auto back =
        civil::pack(civil::civil_from_days(civil::days_from_civil(dates[i].y, dates[i].m, dates[i].d)));
    EXPECT_EQ(back, ymd);
  }
}

}  // namespace
