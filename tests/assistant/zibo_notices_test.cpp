// Owner notices: where they show, quiet hours, the muted day, the daily
// limit and the bubble's expiry, with the clock set by the test.
#include <string>

#include <gtest/gtest.h>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_notices.h"
#include "assistant/zibo_placement.h"
#include "common/json.h"
#include "shell/zibo_companion.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using companion_test::FakeApp;
using companion_test::Sent;
using testing_support::EnvGuard;
using testing_support::TempDir;

// 2026-12-20 00:00:00 UTC.
constexpr std::int64_t kDay = 1'797'724'800;
// The installed clock captures nothing and reads this variable on each call, so a test moves time
// just by changing it through at_utc.
std::int64_t g_now = kDay;

// Every test starts at noon UTC with fresh settings in a home directory of its own, an hour at
// which the default settings let a bubble through.
class CompanionNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_tests([] { return g_now; });
    at_utc(12, 0);
  }
  void TearDown() override { set_clock_for_tests(nullptr); }

  // For example, at_utc(12, 0, 1) is kDay + 86400 + 43200, noon of the following day.
  static void at_utc(int hour, int minute, int days = 0) { g_now = kDay + days * 86400 + hour * 3600 + minute * 60; }
  void with(Settings s) { app_.resident().set_settings(std::move(s)); }
  // One notice as the main thread handles it; whether a bubble came up.
  bool notice(std::string_view kind = "order") {
    // Cleared so that a bubble left by an earlier notice is not taken for a new one. The result
    // needs both signs: another event sent and the companion visible again.
    app_.companion().visible = false;
    const auto before = app_.events("companion-notice").size();
    notice_step(app_, kind);
    return app_.events("companion-notice").size() > before && app_.companion().visible;
  }

  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  FakeApp app_;
};

TEST_F(CompanionNotices, a_notice_badges_the_tray_and_opens_the_bubble) {
  ASSERT_TRUE(notice("deposit"));
  EXPECT_EQ(app_.badges, (std::vector<bool>{true}));
  EXPECT_EQ(app_.events("companion-notice"), (std::vector<Sent>{{"zibo-companion", "companion-notice", "deposit"}}));
  EXPECT_EQ(app_.resident().message_copy(), "deposit");
  EXPECT_TRUE(app_.resident().bubble_open());
  EXPECT_FLOAT_EQ(app_.resident().layout_copy().bubble_height, 140);
  const Settings s = app_.resident().settings_copy();
  EXPECT_EQ(s.alert_day, kDay / 86400);
  EXPECT_EQ(s.alert_count, 1);
  // The stored settings must equal those in memory, so that the daily count survives a restart.
  EXPECT_EQ(read_settings(tmp_.path()), s) << "the count is stored";
  ASSERT_EQ(app_.timers.size(), 1u);
  EXPECT_EQ(app_.timers[0].delay, std::chrono::seconds(12));
}

TEST_F(CompanionNotices, the_sixth_bubble_of_a_day_is_suppressed_and_the_next_day_counts_again) {
  // Five is the default daily limit. The sixth notice gets its badge but is not counted, so the
  // count stays at 5, and the first bubble of the next day starts again from 1.
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(notice()) << i;
  EXPECT_FALSE(notice());
  EXPECT_EQ(app_.badges.size(), 6u) << "the badge still comes";
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 5);

  at_utc(12, 0, 1);
  ASSERT_TRUE(notice());
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 1);
  EXPECT_EQ(app_.resident().settings_copy().alert_day, kDay / 86400 + 1);
}

TEST_F(CompanionNotices, a_limit_of_zero_shows_no_bubble_but_the_main_window_still_hears) {
  Settings s;
  s.daily_limit = 0;
  with(s);
  EXPECT_FALSE(notice());
  // Still the starting value: a notice stopped by the limit leaves the day and the count
  // untouched.
  EXPECT_EQ(app_.resident().settings_copy().alert_day, -1);
  app_.active_main = true;
  notice_step(app_, "order");
  EXPECT_EQ(app_.events("companion-notice"), (std::vector<Sent>{{"main", "companion-notice", "order"}}));
}

// The start minute is quiet and the end minute is not: with 22 to 8, 22:00 is silent and 08:00
// shows. A start later than the end wraps past midnight, and equal hours mean no quiet time. The
// timezone is in minutes and is subtracted from UTC, so -540 turns 14:30 into 23:30 and 300 turns
// 02:59 into 21:59 of the day before.
TEST_F(CompanionNotices, quiet_hours_give_only_the_badge) {
  const struct {
    int start, end, timezone, utc_hour, utc_minute;
    bool shown;
  } cases[] = {
      {22, 8, 0, 21, 59, true},   {22, 8, 0, 22, 0, false}, {22, 8, 0, 3, 0, false},
      {22, 8, 0, 7, 59, false},   {22, 8, 0, 8, 0, true},   {9, 17, 0, 8, 59, true},
      {9, 17, 0, 9, 0, false},    {9, 17, 0, 16, 59, false}, {9, 17, 0, 17, 0, true},
      {5, 5, 0, 5, 0, true},      {0, 0, 0, 0, 0, true},
      {22, 8, -540, 14, 30, false},  // 23:30 in UTC+9
      {22, 8, -540, 23, 0, true},    // 08:00 of the next day in UTC+9
      {22, 8, 300, 2, 59, true},     // 21:59 in UTC-5
      {22, 8, 300, 3, 0, false},     // 22:00 in UTC-5
  };
  for (const auto& c : cases) {
    // Fresh settings on each pass also reset the daily count. Eight of the cases show a bubble, so
    // a carried-over count would reach the limit of five and fail the later ones.
    Settings s;
    s.quiet_start = static_cast<std::uint8_t>(c.start);
    s.quiet_end = static_cast<std::uint8_t>(c.end);
    s.timezone = c.timezone;
    with(s);
    at_utc(c.utc_hour, c.utc_minute);
    const auto badges = app_.badges.size();
    EXPECT_EQ(notice(), c.shown) << c.start << "-" << c.end << " tz " << c.timezone << " at " << c.utc_hour << ":"
                                 << c.utc_minute;
    EXPECT_EQ(app_.badges.size(), badges + 1);
  }
}

TEST_F(CompanionNotices, a_muted_day_stops_bubbles_until_the_local_day_turns) {
  Settings s;
  s.timezone = -540;
  // Equal hours turn quiet time off, so only the mute can hold back the bubbles below.
  s.quiet_start = s.quiet_end = 0;
  with(s);
  at_utc(3, 0);
  app_.companion().visible = true;
  ASSERT_TRUE(companion_dismiss(app_, true));
  EXPECT_FALSE(notice());
  EXPECT_EQ(app_.badges, (std::vector<bool>{true}));
  at_utc(14, 59);  // 23:59 local
  EXPECT_FALSE(notice());
  // At UTC+9 the local day turns at 15:00 UTC, while the UTC date is still the same. The mute
  // therefore follows the owner's day, not the UTC one.
  at_utc(15, 0);  // local midnight
  EXPECT_TRUE(notice());
}

TEST_F(CompanionNotices, the_main_window_in_use_gets_the_notice_and_nothing_is_counted) {
  app_.active_main = true;
  notice_step(app_, "backup");
  EXPECT_EQ(app_.events("companion-notice"), (std::vector<Sent>{{"main", "companion-notice", "backup"}}));
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 0);
  // This path skips the count altogether, so the settings file is not even created.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "zibo-companion.json"));
  EXPECT_FALSE(app_.companion().visible);
  EXPECT_EQ(app_.badges, (std::vector<bool>{true}));
}

TEST_F(CompanionNotices, a_held_companion_only_badges) {
  companion_hold(app_, true);
  EXPECT_FALSE(notice());
  app_.active_main = true;
  notice_step(app_, "order");
  EXPECT_TRUE(app_.events("companion-notice").empty()) << "held goes before the main window";
  EXPECT_EQ(app_.badges.size(), 2u);
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 0);
}

TEST_F(CompanionNotices, a_count_that_cannot_be_stored_drops_the_bubble) {
  // A plain file stands where the home directory should be, so no settings file can be created
  // beneath it. The inner guard puts the previous value back when the test ends.
  const auto blocked = tmp_ / "blocked";
  testing_support::write_file(blocked, "x");
  EnvGuard home{"ZULTO_VEZAV_HOME", blocked.string()};
  EXPECT_FALSE(notice());
  // The new count has to be stored before anything else happens: when that fails, memory, message
  // and bubble stay as they were.
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 0) << "nothing in memory changes";
  EXPECT_EQ(app_.resident().message_copy(), "");
  EXPECT_EQ(app_.badges, (std::vector<bool>{true}));
}

TEST_F(CompanionNotices, a_failing_show_drops_the_bubble_after_counting_it) {
  app_.failing = {"show"};
  EXPECT_FALSE(notice());
  // The count is stored before the window is shown and is not taken back when showing fails, so
  // such a notice still uses up one of the day's bubbles. No expiry is scheduled for it.
  EXPECT_EQ(app_.resident().settings_copy().alert_count, 1);
  EXPECT_EQ(read_settings(tmp_.path()).alert_count, 1);
  EXPECT_TRUE(app_.timers.empty());
}

TEST_F(CompanionNotices, without_a_tray_the_notice_still_shows) {
  app_.tray = false;
  EXPECT_TRUE(notice());
  EXPECT_TRUE(app_.badges.empty());
}

TEST_F(CompanionNotices, only_the_latest_expiry_acts) {
  ASSERT_TRUE(notice());
  ASSERT_TRUE(notice());
  ASSERT_EQ(app_.timers.size(), 2u);
  // Both callbacks are taken out of the list so that the test can run them one at a time, oldest
  // first.
  auto first = std::move(app_.timers[0].fn);
  auto second = std::move(app_.timers[1].fn);
  app_.timers.clear();
  first();
  EXPECT_TRUE(app_.companion().visible) << "superseded by the second notice";
  second();
  EXPECT_FALSE(app_.companion().visible);
}

TEST_F(CompanionNotices, expiry_of_an_always_visible_companion_closes_the_bubble_only) {
  Settings s;
  s.always_visible = true;
  with(s);
  ASSERT_TRUE(notice());
  // An always visible companion stays on screen at expiry and loses only its bubble.
  app_.fire_timers();
  EXPECT_TRUE(app_.companion().visible);
  EXPECT_FALSE(app_.resident().bubble_open());

  ASSERT_TRUE(notice());
  // Set after the notice was shown: whether the main window is in use is decided when the timer
  // fires, not when it is scheduled.
  app_.active_main = true;
  app_.fire_timers();
  EXPECT_FALSE(app_.companion().visible) << "the main window came into use meanwhile";
}

TEST_F(CompanionNotices, a_hide_cancels_the_pending_expiry) {
  Settings s;
  s.always_visible = true;
  with(s);
  ASSERT_TRUE(notice());
  ASSERT_TRUE(hide(app_));
  ASSERT_TRUE(show(app_, false));
  // Opens a bubble by hand after the hide. The timer of the earlier notice is still in the list
  // and, if the hide had not cancelled it, would close this new bubble.
  ASSERT_TRUE(resize(app_, true, 140));
  app_.fire_timers();
  EXPECT_TRUE(app_.resident().bubble_open()) << "the expiry started before the hide does nothing";
}

}  // namespace
