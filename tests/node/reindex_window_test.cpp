// The reindex window: times of day, and the next long enough closed stretch of
// the shop's week for tables of opening hours and moments.
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/reindex.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// ---------------------------------------------------------------------------
// Times of day.

struct TimeCase {
  std::string text;
  std::optional<std::int64_t> minutes;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class TimeOfDay : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfDay, reads_hours_and_minutes_or_nothing) {
  EXPECT_EQ(reindex::hhmm(GetParam().text), GetParam().minutes) << "\"" << GetParam().text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeOfDay,
                         ::testing::Values(TimeCase{"9:05", 545}, TimeCase{"09:05", 545}, TimeCase{" 9 : 5 ", 545},
                                           TimeCase{"+9:+5", 545}, TimeCase{"-0:00", 0}, TimeCase{"00:00", 0},
                                           TimeCase{"23:59", 1439}, TimeCase{"24:00", 1440},
                                           TimeCase{"24:30", std::nullopt}, TimeCase{"12:60", std::nullopt},
                                           TimeCase{"-1:00", std::nullopt}, TimeCase{"1200", std::nullopt},
                                           TimeCase{"12:30:00", std::nullopt}, TimeCase{"", std::nullopt},
                                           TimeCase{":", std::nullopt}, TimeCase{"9:", std::nullopt},
                                           TimeCase{"a:b", std::nullopt}, TimeCase{"+-1:00", std::nullopt},
                                           TimeCase{"12:5x", std::nullopt}, TimeCase{"1 2:00", std::nullopt},
                                           TimeCase{"99999999999999999999:00", std::nullopt}));

// ---------------------------------------------------------------------------
// Windows.

enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

// Unix seconds of that local moment of some week, with the offset 0.
std::int64_t at(Day day, int hour, int minute = 0) {
  const std::int64_t week_minute = day * 1440 + hour * 60 + minute;
  return (week_minute + 4320) * 60;  // 4320 + 5760 (the epoch's Thursday) is one whole week
}

Json day(const std::string& open, const std::string& close) {
  Json d = Json::object();
  d["open"] = open;
  d["close"] = close;
  return d;
}

Json every_day(const std::string& open, const std::string& close) {
  Json h = Json::object();
  for (int d = 0; d < 7; ++d)
    h[std::to_string(d)] = day(open, close);
  return h;
}

Json only(std::initializer_list<std::pair<Day, Json>> days) {
  Json h = Json::object();
  for (const auto& [d, value] : days)
    h[std::to_string(static_cast<int>(d))] = value;
  return h;
}

Json kind(const std::string& k, bool addressindex = false) {
  Json a = Json::object();
  a["kind"] = k;
  a["addressindex_on"] = addressindex;
  return a;
}

Json window(std::int64_t starts, std::int64_t length, bool tight, bool addressindex = false) {
  Json a = Json::object();
  a["kind"] = "window";
  a["starts_in_min"] = starts;
  a["window_min"] = length;
  a["tight"] = tight;
  a["need_min"] = 360;
  a["addressindex_on"] = addressindex;
  return a;
}

struct WindowCase {
  std::string name;
  Json hours;
  std::int64_t now_unix;
  std::int64_t tz_offset_min;
  Json expected;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedStretch : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ClosedStretch, finds_the_next_long_enough_closed_stretch) {
  const auto& c = GetParam();
  EXPECT_EQ(reindex::window_for(c.hours, c.now_unix, c.tz_offset_min, false), c.expected);
}

const Json kMonFri = only({{Mon, day("09:00", "18:00")},
                           {Tue, day("09:00", "18:00")},
                           {Wed, day("09:00", "18:00")},
                           {Thu, day("09:00", "18:00")},
                           {Fri, day("09:00", "18:00")}});

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStretch,
    ::testing::Values(
        WindowCase{"no_days", Json::object(), at(Mon, 20), 0, kind("no_hours")},
        WindowCase{"hours_not_an_object", Json(5), at(Mon, 20), 0, kind("no_hours")},
        WindowCase{"open_without_close", only({{Mon, Json{{"open", "09:00"}}}}), at(Mon, 20), 0, kind("bad_hours")},
        WindowCase{"day_null", only({{Mon, day("09:00", "18:00")}, {Tue, Json(nullptr)}}), at(Mon, 20), 0,
                   kind("bad_hours")},
        WindowCase{"close_25_00", only({{Wed, day("09:00", "25:00")}}), at(Mon, 20), 0, kind("bad_hours")},
        WindowCase{"time_not_text", only({{Wed, Json{{"open", 900}, {"close", "18:00"}}}}), at(Mon, 20), 0,
                   kind("bad_hours")},
        WindowCase{"bad_day_after_good_days", [] {
                     Json h = every_day("09:00", "18:00");
                     h["6"] = day("9", "18:00");
                     return h;
                   }(),
                   at(Mon, 20), 0, kind("bad_hours")},
        WindowCase{"open_all_day_every_day", every_day("00:00", "24:00"), at(Mon, 20), 0, kind("always_open")},
        WindowCase{"five_closed_hours_a_night", every_day("06:00", "01:00"), at(Mon, 3), 0, kind("always_open")},
        WindowCase{"359_closed_minutes_a_night", every_day("05:59", "24:00"), at(Mon, 3), 0, kind("always_open")},
        WindowCase{"only_monday_asked_monday_evening", only({{Mon, day("09:00", "18:00")}}), at(Mon, 20), 0,
                   window(0, 9420, false)},
        WindowCase{"closing_later_today", every_day("09:00", "22:00"), at(Wed, 20), 0, window(120, 660, false)},
        WindowCase{"overnight_hours_leave_a_tight_window", every_day("10:00", "02:00"), at(Fri, 3), 0,
                   window(0, 420, true)},
        WindowCase{"rest_of_a_night_too_short_is_skipped", every_day("09:00", "23:00"), at(Wed, 4), 0,
                   window(1140, 600, false)},
        WindowCase{"exactly_360_is_enough_and_tight", every_day("06:00", "24:00"), at(Tue, 23), 0,
                   window(60, 360, true)},
        WindowCase{"exactly_540_is_not_tight", every_day("09:00", "24:00"), at(Tue, 23), 0, window(60, 540, false)},
        WindowCase{"weekend_closed", kMonFri, at(Fri, 17), 0, window(60, 3780, false)},
        WindowCase{"saturday_night_runs_into_sunday", only({{Sat, day("20:00", "04:00")}}), at(Sun, 2), 0,
                   window(120, 9600, false)},
        WindowCase{"asked_saturday_after_closing_wraps_the_week", only({{Sat, day("09:00", "18:00")}}),
                   at(Sat, 20), 0, window(0, 9420, false)},
        WindowCase{"equal_times_are_24_hours", only({{Wed, day("10:00", "10:00")}}), at(Wed, 9), 0,
                   window(1500, 8640, false)},
        WindowCase{"spaces_in_times", every_day(" 9 : 0 ", "22:00"), at(Wed, 20), 0, window(120, 660, false)},
        WindowCase{"epoch_is_thursday_midnight", only({{Thu, day("00:00", "06:00")}}), 0, 0,
                   window(360, 9720, false)},
        WindowCase{"offset_east_of_utc", only({{Thu, day("00:00", "06:00")}}), 0, 540, window(0, 9540, false)},
        WindowCase{"negative_offset_past_sunday", only({{Sat, day("22:00", "23:00")}}), 0, -(5760 + 100),
                   window(40, 10020, false)},
        WindowCase{"seconds_round_toward_zero_before_the_epoch", only({{Wed, day("23:59", "24:00")}}), -59, 0,
                   window(0, 10079, false)}),
    [](const auto& c) { return c.param.name; });

TEST(WindowEdges, extreme_moments_and_offsets_still_give_a_minute_of_the_week) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  for (const auto& [now, tz] : {std::pair{lo, lo}, std::pair{hi, hi}, std::pair{lo, hi}, std::pair{hi, lo}}) {
    const Json a = reindex::window_for(only({{Mon, day("09:00", "10:00")}}), now, tz, true);
    EXPECT_EQ(a["kind"], "window") << a;
    EXPECT_GE(a["starts_in_min"].get<std::int64_t>(), 0);
    EXPECT_LT(a["starts_in_min"].get<std::int64_t>(), 10080);
    EXPECT_EQ(a["window_min"].get<std::int64_t>() + 60 <= 10080, true);
    EXPECT_EQ(a.back(), true) << "addressindex_on comes last";
  }
}

// ---------------------------------------------------------------------------
// The saved hours and the node configuration, through the command.

class ReindexWindowCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(node_);
    write_file(app_ / "vezav-datadir.txt", node_.string());
  }

  static lib::Answer call(Json args) {
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto future = done->get_future();
    EXPECT_TRUE(lib::commands().dispatch(lib::Call{"main", "reindex_window", std::move(args),
                                                   lib::Responder([done](lib::Answer a) { done->set_value(a); })}));
    return future.get();
  }

  static Json moment(std::int64_t now_unix, std::int64_t tz) {
    Json a = Json::object();
    a["nowUnix"] = now_unix;
    a["tzOffsetMin"] = tz;
    return a;
  }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path node_ = tmp_ / "node";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
};

TEST_F(ReindexWindowCommand, reads_the_saved_hours_and_the_address_index_wish) {
  Json shop = Json::object();
  shop["name"] = "카페";
  shop["closed_now"] = true;  // the manual switch plays no part
  shop["hours"] = every_day("09:00", "22:00");
  write_file(app_ / "shop.json", shop.dump());
  write_file(node_ / "vezav.conf", "server=1\naddressindex=1\n");
  const auto a = call(moment(at(Wed, 20), 0));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, window(120, 660, false, true));
}

TEST_F(ReindexWindowCommand, no_shop_file_means_no_hours) {
  const auto a = call(moment(at(Wed, 20), 0));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, kind("no_hours", false));
}

TEST_F(ReindexWindowCommand, an_unreadable_shop_file_means_no_hours) {
  write_file(app_ / "shop.json", "{\"hours\": {\"1\": ");
  write_file(node_ / "vezav.conf", "addressindex=1\n");
  const auto a = call(moment(at(Wed, 20), 0));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, kind("no_hours", true));
}

TEST_F(ReindexWindowCommand, both_arguments_are_required_integers) {
  Json missing = Json::object();
  missing["nowUnix"] = 0;
  const auto a = call(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), lib::missing_key_text("reindex_window", "tzOffsetMin"));

  Json text = moment(0, 0);
  text["nowUnix"] = "0";
  EXPECT_FALSE(call(text));
}

}  // namespace
