// Time-slot bookings: the minutes a cart books, holds and their expiry,
// payment, and the free quarter-hour starts of the coming week.
#include "community/booking.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/testing.h"

namespace booking_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kTakenSentence = "방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.";
constexpr std::int64_t kKst = 540;  // minutes east of UTC

// The Unix second of a local wall-clock time at `offset_min` east of UTC.
std::int64_t local_time(int y, unsigned m, unsigned d, int hour, int minute, std::int64_t offset_min) {
  using namespace std::chrono;
  const sys_days day{year{y} / month{m} / std::chrono::day{d}};
  return day.time_since_epoch().count() * 86'400 + hour * 3600 + minute * 60 - offset_min * 60;
}

// Open 09:00 to 18:00 every day of the week.
Json nine_to_six() {
  Json hours = Json::object();
  for (int w = 0; w < 7; ++w) hours[std::to_string(w)] = Json{{"open", "09:00"}, {"close", "18:00"}};
  return Json{{"name", "미용실"}, {"hours", hours}};
}

std::vector<std::int64_t> slots_of(const Json& day) { return day["slots"].get<std::vector<std::int64_t>>(); }

bool offered(const Json& day, std::int64_t t) {
  const auto s = slots_of(day);
  return std::find(s.begin(), s.end(), t) != s.end();
}

class Bookings : public testing::Test {
 protected:
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

TEST(BookingMinutes, counts_whole_quantities_of_timed_menu_items) {
  const Json menu = Json::parse(R"([
    {"name": "커트", "minutes": 30},
    {"name": "커피"},
    {"name": "펌", "minutes": 2.5},
    {"name": "염색", "minutes": 40},
    {"name": "염색", "minutes": 90},
    {"name": "할인", "minutes": -10}
  ])");
  struct Case {
    const char* what;
    const char* items;
    std::int64_t minutes;
  };
  const Case cases[] = {
      {"30 minutes twice", R"([{"name": "커트", "qty": 2}])", 60},
      {"an item without minutes", R"([{"name": "커피", "qty": 3}])", 0},
      {"fractional minutes count nothing", R"([{"name": "펌", "qty": 1}])", 0},
      {"the later of two entries of a name", R"([{"name": "염색", "qty": 1}])", 90},
      {"negative minutes are summed as stored", R"([{"name": "커트", "qty": 1}, {"name": "할인", "qty": 1}])", 20},
      {"a name not on the menu", R"([{"name": "없는 것", "qty": 1}])", 0},
      {"no qty", R"([{"name": "커트"}])", 0},
      {"qty 0", R"([{"name": "커트", "qty": 0}])", 0},
      {"qty not whole", R"([{"name": "커트", "qty": 1.5}])", 0},
      {"qty as text", R"([{"name": "커트", "qty": "2"}])", 0},
      {"a cart that is not a list", R"({"name": "커트", "qty": 1})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(booking::minutes_for(menu, Json::parse(c.items)), c.minutes) << c.what;
  EXPECT_EQ(booking::minutes_for(Json::object(), Json::parse(R"([{"name": "커트", "qty": 1}])")), 0);
}

TEST_F(Bookings, a_hold_keeps_its_span_from_other_orders_until_it_lapses) {
  const std::int64_t now = 1'800'000'000;
  const std::int64_t at = now + 3600;
  ASSERT_TRUE(booking::hold("addrA", at, 60, now, now + 300));

  struct Case {
    const char* what;
    std::int64_t start;
    std::int64_t minutes;
    bool refused;
  };
  const Case cases[] = {
      {"the same start", at, 30, true},
      {"ending inside it", at - 900, 30, true},
      {"ending exactly at its start", at - 1800, 30, false},
      {"starting exactly at its end", at + 3600, 15, false},
      {"starting in its last minute", at + 3540, 15, true},
  };
  for (const Case& c : cases) {
    auto held = booking::hold("other-" + std::string(c.what), c.start, c.minutes, now, now + 300);
    if (c.refused) {
      ASSERT_FALSE(held) << c.what;
      EXPECT_EQ(held.error(), kTakenSentence) << c.what;
    } else {
      EXPECT_TRUE(held) << c.what;
    }
  }
  // Once the hold's time is up, the span is free again.
  EXPECT_TRUE(booking::hold("addrB", at, 60, now + 300, now + 600));
}

TEST_F(Bookings, a_paid_booking_blocks_for_good_and_a_new_choice_replaces_the_orders_hold) {
  const std::int64_t now = 1'800'000'000;
  ASSERT_TRUE(booking::hold("addrA", now + 3600, 60, now, now + 300));
  // The same order choosing again gives up its earlier start.
  ASSERT_TRUE(booking::hold("addrA", now + 7200, 60, now, now + 300));
  const auto mine = booking::for_order("addrA");
  ASSERT_TRUE(mine);
  EXPECT_EQ((*mine)["at"], now + 7200);
  EXPECT_TRUE(booking::hold("addrB", now + 3600, 60, now, now + 300));

  ASSERT_TRUE(booking::confirm("addrA"));
  EXPECT_EQ((*booking::for_order("addrA"))["state"], "paid");
  const std::int64_t much_later = now + 30 * 86'400;
  auto late = booking::hold("addrC", now + 7200, 15, much_later, much_later + 300);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kTakenSentence);
  EXPECT_TRUE(booking::confirm("no-such-order"));
  EXPECT_FALSE(booking::for_order("no-such-order"));
}

TEST_F(Bookings, of_orders_holding_the_same_start_at_once_exactly_one_wins) {
  const std::int64_t now = 1'800'000'000;
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> phones;
  for (int i = 0; i < 8; ++i)
    phones.emplace_back([&, i] {
      auto held = booking::hold("addr" + std::to_string(i), now + 3600, 30, now, now + 300);
      (held ? won : refused)++;
    });
  for (std::thread& t : phones) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(booking::taken(now).size(), 1u);
}

TEST_F(Bookings, a_hold_that_cannot_be_written_is_refused_not_assumed) {
  // The data folder's place is taken by a file: nothing can be written there.
  testing_support::write_file(dir / "not-a-folder", "x");
  EnvGuard blocked{"ZULTO_VEZAV_HOME", (dir / "not-a-folder").string()};
  auto held = booking::hold("addrA", 1'800'003'600, 30, 1'800'000'000, 1'800'000'300);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().starts_with("예약을 저장하지 못했습니다: ")) << held.error();
}

TEST_F(Bookings, the_record_keeps_its_fields_in_order) {
  ASSERT_TRUE(booking::hold("addrA", 1'800'003'600, 45, 1'800'000'000, 1'800'000'300));
  const auto record = booking::for_order("addrA");
  ASSERT_TRUE(record);
  EXPECT_EQ(testing_support::keys_in_order(*record),
            (std::vector<std::string>{"addr", "at", "minutes", "state", "made", "until"}));
  EXPECT_EQ(*record, Json::parse(R"({"addr": "addrA", "at": 1800003600, "minutes": 45, "state": "hold",
                                    "made": 1800000000, "until": 1800000300})"));
}

TEST_F(Bookings, taken_lists_paid_bookings_and_live_holds_only) {
  testing_support::write_file(dir / "bookings.json", R"({"bookings": [
    {"addr": "p", "at": 100, "minutes": 60, "state": "paid", "made": 1, "until": 2},
    {"addr": "h", "at": 200, "minutes": 30, "state": "hold", "made": 1, "until": 1000},
    {"addr": "l", "at": 300, "minutes": 30, "state": "hold", "made": 1, "until": 999},
    {"addr": "f", "at": 400, "minutes": 30, "state": "hold", "made": 1, "until": 1000.5},
    {"addr": "c", "at": 500, "minutes": 30, "state": "cancelled", "made": 1, "until": 5000}
  ]})");
  EXPECT_EQ(booking::taken(999), Json::parse(R"([{"at": 100, "minutes": 60}, {"at": 200, "minutes": 30}])"));
}

TEST_F(Bookings, a_damaged_file_is_kept_aside_before_a_hold_writes) {
  testing_support::write_file(dir / "bookings.json", "{\"bookings\": [");
  ASSERT_TRUE(booking::hold("addrA", 1'800'003'600, 30, 1'800'000'000, 1'800'000'300));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("bookings.json.damaged-")) {
      ++aside;
      EXPECT_EQ(testing_support::read_file(e.path()), "{\"bookings\": [");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(booking::for_order("addrA"));
}

TEST(BookingSlots, the_first_start_is_five_minutes_ahead_and_the_booking_ends_by_closing) {
  const std::int64_t now = local_time(2026, 12, 14, 9, 58, kKst);
  const Json answer = booking::booking_slots(nine_to_six(), Json::array(), 60, now, kKst);
  EXPECT_EQ(answer["minutes"], 60);
  ASSERT_EQ(answer["days"].size(), 7u);
  const Json& today = answer["days"][0];
  EXPECT_EQ(today["day"], local_time(2026, 12, 14, 0, 0, kKst));
  EXPECT_EQ(slots_of(today).front(), local_time(2026, 12, 14, 10, 15, kKst));
  EXPECT_EQ(slots_of(today).back(), local_time(2026, 12, 14, 17, 0, kKst));
  EXPECT_FALSE(offered(today, local_time(2026, 12, 14, 17, 15, kKst)));
  for (int d = 1; d < 7; ++d) {
    const Json& day = answer["days"][d];
    const std::int64_t midnight = local_time(2026, 12, 14 + d, 0, 0, kKst);
    EXPECT_EQ(day["day"], midnight);
    const auto s = slots_of(day);
    EXPECT_EQ(s.size(), 33u) << d;  // 09:00 to 17:00 in quarter hours
    EXPECT_EQ(s.front(), midnight + 9 * 3600);
    EXPECT_EQ(s.back(), midnight + 17 * 3600);
  }
}

TEST(BookingSlots, a_short_booking_is_tested_as_fifteen_minutes) {
  const std::int64_t now = local_time(2026, 12, 14, 6, 0, kKst);
  for (std::int64_t minutes : {10, 0}) {
    const Json answer = booking::booking_slots(nine_to_six(), Json::array(), minutes, now, kKst);
    EXPECT_EQ(answer["minutes"], 15);
    const Json& today = answer["days"][0];
    EXPECT_EQ(slots_of(today).front(), local_time(2026, 12, 14, 9, 0, kKst));
    EXPECT_EQ(slots_of(today).back(), local_time(2026, 12, 14, 17, 45, kKst));
  }
}

TEST(BookingSlots, taken_spans_remove_every_overlapping_start) {
  const std::int64_t now = local_time(2026, 12, 14, 6, 0, kKst);
  const std::int64_t two_pm = local_time(2026, 12, 14, 14, 0, kKst);
  const Json taken = Json::array({Json{{"at", two_pm}, {"minutes", 60}},
                                  Json{{"at", two_pm + 4 * 3600}},  // no minutes: 15 of them
                                  Json{{"at", "soon"}, {"minutes", 600}}});
  const Json today = booking::booking_slots(nine_to_six(), taken, 60, now, kKst)["days"][0];
  EXPECT_TRUE(offered(today, two_pm - 3600));
  for (std::int64_t t = two_pm - 2700; t <= two_pm + 2700; t += 900) EXPECT_FALSE(offered(today, t)) << t;
  EXPECT_TRUE(offered(today, two_pm + 3600));
  EXPECT_TRUE(offered(today, local_time(2026, 12, 14, 9, 0, kKst)));  // the text "at" blocks nothing

  const std::int64_t six_pm_on_day_two = local_time(2026, 12, 15, 18, 0, kKst);
  const Json day_two =
      booking::booking_slots(Json::object(), Json::array({Json{{"at", six_pm_on_day_two}}}), 15, now, kKst)["days"][1];
  EXPECT_FALSE(offered(day_two, six_pm_on_day_two));
  EXPECT_TRUE(offered(day_two, six_pm_on_day_two - 900));
  EXPECT_TRUE(offered(day_two, six_pm_on_day_two + 900));
}

TEST(BookingSlots, days_follow_the_offset_and_closed_or_full_weeks_give_no_days) {
  const std::int64_t now = local_time(2026, 12, 14, 15, 2, 0);
  const Json utc = booking::booking_slots(Json::object(), Json::array(), 30, now, 0);
  ASSERT_EQ(utc["days"].size(), 7u);
  EXPECT_EQ(utc["days"][0]["day"], local_time(2026, 12, 14, 0, 0, 0));
  EXPECT_EQ(slots_of(utc["days"][0]).front(), local_time(2026, 12, 14, 15, 15, 0));
  EXPECT_EQ(slots_of(utc["days"][6]).back(), local_time(2026, 12, 20, 23, 45, 0));
  // 15:02 UTC is already past midnight in Seoul: the first day is the 15th there.
  const Json seoul = booking::booking_slots(Json::object(), Json::array(), 30, now, kKst);
  EXPECT_EQ(seoul["days"][0]["day"], local_time(2026, 12, 15, 0, 0, kKst));

  const Json closed = booking::booking_slots(Json{{"closed_now", true}}, Json::array(), 30, now, 0);
  EXPECT_EQ(closed, Json::parse(R"({"minutes": 30, "days": []})"));
  const Json full = booking::booking_slots(Json::object(), Json::array({Json{{"at", now - 3600}, {"minutes", 8 * 1440}}}),
                                           30, now, 0);
  EXPECT_EQ(full["days"], Json::array());
}

}  // namespace
}  // namespace booking_test
