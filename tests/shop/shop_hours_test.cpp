// Whether the shop takes orders at a moment, and reading times of day.
#include "shop/shop_hours.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

// Monday 5 January 1970, 00:00 UTC; days after it and times of day in UTC.
constexpr std::int64_t kMonday = 4 * 86400;
constexpr std::int64_t at(int days_after_monday, int hour, int minute) {
  return kMonday + days_after_monday * 86400LL + hour * 3600LL + minute * 60LL;
}

Json day(const char* open, const char* close) {
  return Json{{"open", open}, {"close", close}};
}

std::string answer(bool open, const char* why, const char* say) {
  Json a = Json::object();
  a["open"] = open;
  a["why"] = why;
  a["say"] = say;
  return a.dump();
}

TEST(Hhmm, reads_hours_colon_minutes) {
  const struct {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"09:30", 570}, {"9:5", 545},     {"09 : 30", 570},
      {"+9:05", 545}, {"-0:30", 30},    {"23:59", 1439},
      {"00:00", 0},   {"09:00:00", {}}, {"24:00", {}},
      {"-1:30", {}},  {"9:", {}},       {"9", {}},
      {"9:60", {}},   {"++9:00", {}},   {"9:0 5", {}},
      {"9시:00", {}}, {"", {}},         {"99999999999999999999:00", {}},
      {"0x9:00", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shop::hhmm(c.text), c.want);
  }
}

TEST(OpenAt, judges_the_moment_by_switch_and_weekly_hours) {
  const Json mon_late = Json{{"1", day("18:00", "02:00")}};
  const Json mon_day = Json{{"1", day("09:00", "18:00")}};
  const Json mon_round = Json{{"1", day("10:00", "10:00")}};
  const struct {
    const char* name;
    Json settings;
    std::int64_t now;
    std::int64_t tz;
    std::string want;
  } cases[] = {
      {"closed switch beats open hours", Json{{"closed_now", true}, {"hours", mon_day}}, at(0, 12, 0), 0,
       answer(false, "closed_now", "지금은 주문을 받지 않습니다")},
      {"blank note falls back", Json{{"closed_now", true}, {"closed_note", "   "}}, 0, 0,
       answer(false, "closed_now", "지금은 주문을 받지 않습니다")},
      {"note kept with its spaces", Json{{"closed_now", true}, {"closed_note", " 공사 중 "}}, 0, 0,
       answer(false, "closed_now", " 공사 중 ")},
      {"note that is not a text", Json{{"closed_now", true}, {"closed_note", 5}}, 0, 0,
       answer(false, "closed_now", "지금은 주문을 받지 않습니다")},
      {"switch that is not a boolean", Json{{"closed_now", "true"}}, 0, 0, answer(true, "no_hours", "")},
      {"no hours", Json::object(), 0, 0, answer(true, "no_hours", "")},
      {"empty hours", Json{{"hours", Json::object()}}, 0, 0, answer(true, "no_hours", "")},
      {"hours as an array", Json{{"hours", Json::array({day("09:00", "18:00")})}}, 0, 0,
       answer(true, "no_hours", "")},
      {"settings that are not an object", Json::array(), 0, 0, answer(true, "no_hours", "")},
      {"no valid day", Json{{"hours", Json{{"1", day("9시", "18:00")}}}}, at(0, 12, 0), 0,
       answer(false, "closed", "영업시간이 정해져 있지 않습니다")},
      {"seconds make a day off", Json{{"hours", Json{{"1", day("09:00:00", "18:00")}}}}, at(0, 12, 0), 0,
       answer(false, "closed", "영업시간이 정해져 있지 않습니다")},
      {"after midnight, still open", Json{{"hours", mon_late}}, at(1, 1, 30), 0,
       answer(true, "overnight", "02:00에 닫습니다")},
      {"closing minute is closed", Json{{"hours", mon_late}}, at(1, 2, 0), 0,
       answer(false, "closed", "월요일 18:00에 엽니다")},
      {"evening before midnight", Json{{"hours", mon_late}}, at(0, 20, 0), 0,
       answer(true, "hours", "오늘 02:00에 닫습니다")},
      {"a minute before opening", Json{{"hours", mon_day}}, at(0, 8, 59), 0,
       answer(false, "before_open", "오늘 09:00에 엽니다")},
      {"opening minute is open", Json{{"hours", mon_day}}, at(0, 9, 0), 0,
       answer(true, "hours", "오늘 18:00에 닫습니다")},
      {"after closing, the same day next week", Json{{"hours", mon_day}}, at(0, 18, 0), 0,
       answer(false, "closed", "월요일 09:00에 엽니다")},
      {"the day before", Json{{"hours", mon_day}}, at(-1, 12, 0), 0,
       answer(false, "closed", "내일 09:00에 엽니다")},
      {"a later weekday by name", Json{{"hours", Json{{"5", day("10:00", "20:00")}}}}, at(0, 12, 0), 0,
       answer(false, "closed", "금요일 10:00에 엽니다")},
      {"equal times run a full day", Json{{"hours", mon_round}}, at(0, 10, 0), 0,
       answer(true, "hours", "오늘 10:00에 닫습니다")},
      {"equal times into the next day", Json{{"hours", mon_round}}, at(1, 9, 59), 0,
       answer(true, "overnight", "10:00에 닫습니다")},
      {"equal times end on the next day", Json{{"hours", mon_round}}, at(1, 10, 0), 0,
       answer(false, "closed", "월요일 10:00에 엽니다")},
      {"before ten the day itself", Json{{"hours", mon_round}}, at(0, 9, 0), 0,
       answer(false, "before_open", "오늘 10:00에 엽니다")},
      {"short written time", Json{{"hours", Json{{"1", day("9:5", "18:00")}}}}, at(0, 9, 4), 0,
       answer(false, "before_open", "오늘 09:05에 엽니다")},
      {"unix zero is Thursday 09:00 in Korea", Json{{"hours", Json{{"4", day("09:00", "10:00")}}}}, 0, 540,
       answer(true, "hours", "오늘 10:00에 닫습니다")},
      {"unix zero is Wednesday 19:00 at -300", Json{{"hours", Json{{"4", day("09:00", "10:00")}}}}, 0, -300,
       answer(false, "closed", "내일 09:00에 엽니다")},
      {"before 1970", Json{{"hours", Json{{"3", day("23:00", "00:00")}}}}, -1, 0,
       answer(true, "hours", "오늘 00:00에 닫습니다")},
      {"a week before 1970", Json{{"hours", Json{{"4", day("09:00", "10:00")}}}},
       -7 * 86400 + 9 * 3600 + 59 * 60, 0, answer(true, "hours", "오늘 10:00에 닫습니다")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shop::open_at(c.settings, c.now, c.tz).dump(), c.want);
  }
}

TEST(OpenAt, extreme_clock_values_answer_without_fault) {
  const Json settings = Json{{"hours", Json{{"1", day("09:00", "18:00")}}}};
  for (const std::int64_t now : {INT64_MIN, INT64_MAX, std::int64_t{0}}) {
    for (const std::int64_t tz : {INT64_MIN, INT64_MAX, std::int64_t{-1}}) {
      const Json a = shop::open_at(settings, now, tz);
      EXPECT_TRUE(a["open"].is_boolean());
    }
  }
}

}  // namespace
