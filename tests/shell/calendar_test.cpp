#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "shell/lib.h"

namespace {

struct MonthsCase {
  std::int64_t ymd, months, want;
};

TEST(Calendar, add_months_clamps_the_day_and_never_validates) {
  const MonthsCase cases[] = {
      {20240131, 1, 20240229},
      {20230131, 1, 20230228},
      {21000131, 1, 21000228},
      {20000131, 1, 20000229},
      {20240331, -1, 20240229},
      {20240115, -13, 20221215},
      {20241231, 1, 20250131},
      {19700101, -1, 19691201},
      {20240229, 12, 20250228},
      {20240229, 48, 20280229},
      {20240515, 0, 20240515},
      {20240015, 0, 20231215},
      {20241315, 0, 20250115},
      {20240100, 1, 20240200},
      {20240199, 0, 20240131},
      // Year 0 and before: floor division keeps the month in range.
      {101, -1, -8799},
      {-20240115, 0, -20248915},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib::add_months(c.ymd, c.months), c.want) << c.ymd << " " << c.months;
}

TEST(Calendar, add_months_wraps_silently_at_the_ends_of_the_range) {
  // Two's-complement wrap, not undefined behaviour (the sanitizer build aborts on
  // the latter) and not a clamp: worked by hand in unbounded integers, reduced
  // modulo 2^64 at each sum and product.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const MonthsCase cases[] = {
      // The month count overflows: it wraps to -9212303990410550028, month index 0
      // of year -767691999200879169, day 7.
      {kMax, kMax, -3074457345618217637},
      // The same from below: month index 9 of year 767691999200879168, day -8.
      {kMin, kMin, 3074457345618208736},
      // Only the packed date overflows: year -922337203685482, month 1, day -8 is
      // -9223372036854819908, 2^64 below the result.
      {kMin, -1, 9223372036854731708},
      {kMax, 1, -9223372036854740509},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib::add_months(c.ymd, c.months), c.want) << c.ymd << " " << c.months;
}

TEST(Calendar, today_ymd_truncates_toward_zero_in_utc) {
  const MonthsCase cases[] = {
      {0, 0, 19700101},         {86399, 0, 19700101},        {86400, 0, 19700102},
      {951782400, 0, 20000229}, {253402300799, 0, 99991231}, {-86400, 0, 19691231},
      {-1, 0, 19700101},        {-86401, 0, 19691231},       {1767225600, 0, 20260101},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib::today_ymd(c.ymd), c.want) << c.ymd;
  // The ends of the 64-bit range fit without wrapping: 292277026596-12-04 and
  // 28 January of year -292277022657.
  EXPECT_EQ(lib::today_ymd(std::numeric_limits<std::int64_t>::max()), 2922770265961204);
  EXPECT_EQ(lib::today_ymd(std::numeric_limits<std::int64_t>::min()), -2922770226569872);
}

TEST(Calendar, commands_answer_integers_and_refuse_non_integers) {
  auto run = [](const char* name, Json args) {
    std::optional<lib::Answer> got;
    lib::deliver(lib::Call{"main", name, std::move(args), lib::Responder([&](lib::Answer a) { got = a; })});
    return *got;
  };
  EXPECT_EQ(run("add_months", {{"ymdIn", 20240131}, {"months", 1}}).value(), Json(20240229));
  EXPECT_EQ(run("today_ymd", {{"nowUnix", 951782400}}).value(), Json(20000229));
  EXPECT_EQ(
      run("add_months", {{"ymdIn", 20240131}, {"months", 1.5}}).error(),
      "invalid args `months` for command `add_months`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(run("add_months", {{"ymdIn", 20240131}, {"months", "1"}}).error(),
            "invalid args `months` for command `add_months`: invalid type: string \"1\", expected i64");
  EXPECT_EQ(run("today_ymd", {{"now_unix", 5}}).error(), "command today_ymd missing required key nowUnix");
}

}  // namespace
