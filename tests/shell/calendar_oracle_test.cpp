// The calendar commands against JavaScript's Date, over thousands of dates in
// one Node run each.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "support/oracle.h"

namespace {

using testing::HasSubstr;

// Date holds ±8.64e15 ms: the widest times the oracle can date.
constexpr std::int64_t kDateLimit = 8'640'000'000'000;

// Times where day arithmetic goes wrong first: the epoch and the seconds around
// it, century leap rules, the first and last day of years 1..9999, year 0, and
// the ends of Date's range.
// clang-format off
constexpr std::int64_t kEdgeTimes[] = {
    0, -1, 1, 86399, 86400, 86401, -86399, -86400, -86401,
    951782399, 951782400, 951868799, 951868800,        // around 2000-02-29
    -2203977601, -2203977600, -2203891201, -2203891200,  // 1900-02-28, 1900-03-01
    4107455999, 4107456000, 4107542399, 4107542400,      // 2100-02-28, 2100-03-01
    -11670998400,                                        // 1600-02-29
    253402300799, 253402300800,                          // 9999-12-31 23:59:59, 10000-01-01
    -62135596800, -62135596801, -62135683200,            // 0001-01-01, 0000-12-31
    -62167219200, -62167219201,                          // 0000-01-01
    kDateLimit, -kDateLimit, kDateLimit - 1, -kDateLimit + 1, -kDateLimit + 86399,
};

// Moves from month ends across February in leap and common years, and to the
// ends of the range, where clamping and year carries meet.
constexpr std::pair<std::int64_t, std::int64_t> kEdgeShifts[] = {
    {20000131, 1},   {20000229, 12},  {20000229, -12}, {20000229, 48},  {20000229, -2400},
    {19000131, 1},   {21000131, 1},   {20240331, -1},  {20241031, -8},  {20241231, -10},
    {10101, -1},     {10131, -13},    {10101, -2400},  {99991231, 2400}, {99991231, 1},
    {99991130, -2400}, {15821004, 0}, {40229, -48},    {10331, -25},    {20230131, 13},
};
// clang-format on

constexpr bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Only for building valid inputs: the oracle rejects any date this gets wrong.
constexpr std::int64_t month_length(std::int64_t y, std::int64_t m) {
  constexpr std::int64_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kLength[m - 1];
}

std::int64_t draw(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

std::vector<std::int64_t> sample_times() {
  std::vector<std::int64_t> times(std::begin(kEdgeTimes), std::end(kEdgeTimes));
  std::mt19937_64 rng(0x5ab1e01);
  for (int i = 0; i < 1000; ++i) {
    times.push_back(draw(rng, -kDateLimit, kDateLimit));
    times.push_back(draw(rng, -62135596800, 253402300799));  // years 1..9999
    times.push_back(draw(rng, -(std::int64_t{1} << 32), std::int64_t{1} << 32));
    // A second either side of a midnight, where truncation and flooring disagree.
    const std::int64_t midnight = draw(rng, -kDateLimit / 86400 + 1, kDateLimit / 86400 - 1) * 86400;
    times.push_back(midnight + draw(rng, -1, 1));
  }
  return times;
}

std::vector<std::pair<std::int64_t, std::int64_t>> sample_shifts() {
  std::vector<std::pair<std::int64_t, std::int64_t>> shifts(std::begin(kEdgeShifts), std::end(kEdgeShifts));
  std::mt19937_64 rng(0xca1e);
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t y = draw(rng, 1, 9999);
    const std::int64_t m = draw(rng, 1, 12);
    const std::int64_t length = month_length(y, m);
    // Half the days sit at the month's end, where the clamp works.
    const std::int64_t d = i % 2 == 0 ? draw(rng, 1, length) : length - draw(rng, 0, 3);
    const std::int64_t months = i % 3 == 0 ? draw(rng, -25, 25) : draw(rng, -2400, 2400);
    shifts.emplace_back(y * 10000 + m * 100 + d, months);
  }
  return shifts;
}

// Collects the first few differences so one run shows the pattern of a fault.
class Mismatches {
 public:
  void add(const std::string& input, std::int64_t ours, std::int64_t theirs) {
    if (ours == theirs) return;
    if (++count_ <= 20)
      text_ += "\n  " + input + ": ours " + std::to_string(ours) + ", Date " + std::to_string(theirs);
  }
  int count() const { return count_; }
  const std::string& text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

TEST(CalendarOracleIntegration, today_ymd_names_the_same_utc_date_as_javascript) {
  const auto times = sample_times();
  const Json answer = oracle::run("calendar.mjs", Json{{"times", times}});
  const auto dates = answer.at("dates").get<std::vector<std::int64_t>>();
  ASSERT_EQ(dates.size(), times.size());

  Mismatches bad;
  for (std::size_t i = 0; i < times.size(); ++i) {
    bad.add("today_ymd(" + std::to_string(times[i]) + ")", lib::today_ymd(times[i]), dates[i]);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

TEST(CalendarOracleIntegration, add_months_matches_javascript_month_arithmetic) {
  const auto shifts = sample_shifts();
  Json pairs = Json::array();
  for (const auto& [ymd, months] : shifts)
    pairs.push_back({ymd, months});
  const Json answer = oracle::run("calendar.mjs", Json{{"shifts", pairs}});
  const auto moved = answer.at("shifts").get<std::vector<std::int64_t>>();
  ASSERT_EQ(moved.size(), shifts.size());

  Mismatches bad;
  for (std::size_t i = 0; i < shifts.size(); ++i) {
    const auto [ymd, months] = shifts[i];
    bad.add("add_months(" + std::to_string(ymd) + ", " + std::to_string(months) + ")",
            lib::add_months(ymd, months), moved[i]);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The comparisons above are only worth something if an oracle that cannot
// answer fails the test instead of handing back nothing to compare.
TEST(CalendarOracleIntegration, an_oracle_that_cannot_answer_fails_with_its_reason) {
  const struct {
    const char* script;
    Json input;
    const char* reason;
  } cases[] = {
      {"calendar.mjs", Json{{"times", Json::array({kDateLimit + 1})}}, "time outside what Date holds"},
      {"calendar.mjs", Json{{"shifts", Json::array({Json::array({20230229, 1})})}}, "not a calendar date"},
      {"no_such_oracle.mjs", Json::object(), "no such script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + (" " + c.input.dump()));
    try {
      const Json answer = oracle::run(c.script, c.input);
      ADD_FAILURE() << "answered " << answer.dump();
    } catch (const oracle::Failure& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
}

}  // namespace
