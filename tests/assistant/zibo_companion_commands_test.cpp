// The companion's commands and its show and hide, against a stand-in for the
// program's windows.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_notices.h"
#include "assistant/zibo_placement.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using companion_test::FakeApp;
using companion_test::Sent;
using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kFailure = "지보 창 설정을 적용하지 못했어요.";

// home_ is built from tmp_.path(), so tmp_ has to stay declared before it. Settings written by a
// command then land in this test's own folder.
class CompanionCommands : public ::testing::Test {
 protected:
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  FakeApp app_;
};

TEST(CompanionPlatform, only_the_plain_window_setting_decides) {
  Settings s;
  EXPECT_EQ(current_platform(s), (Platform{true, false, true, true, ""}));
  // The plain window swaps everything round: it has a frame, is neither transparent nor on top,
  // and is moved by that frame, which the notice tells the user.
  s.simple_window = true;
  EXPECT_EQ(current_platform(s),
            (Platform{false, true, false, false, "이 환경에서는 일반 작은 창을 사용해요. 창틀로 옮길 수 있어요."}));
  s.always_visible = true;
  s.size = 200;
  EXPECT_FALSE(current_platform(s).transparent);
}

// The name must match exactly: with a trailing space it is no longer the companion's window, and
// this refusal doesn't apply.
TEST(CompanionGate, the_companion_window_may_call_its_own_commands_only) {
  const struct {
    const char* window;
    const char* command;
    bool refused;
  } cases[] = {
      {"zibo-companion", "mini_open_main", true},
      {"zibo-companion", "companion_signal", true},
      {"zibo-companion", "companion_save", false},
      {"zibo-companion", "voice_transcribe", false},
      {"zibo-companion ", "companion_signal", false},
      {"main", "companion_signal", false},
      {"main", "mini_open_main", false},
  };
  for (const auto& c : cases) {
    const auto refusal = lib::gate_refusal(c.window, c.command);
    // The gate may refuse for other reasons as well, so only this exact text counts as the
    // companion's own refusal.
    const bool companion_refusal = refusal && *refusal == "지보 작은 창에서는 이 작업을 할 수 없어요.";
    EXPECT_EQ(companion_refusal, c.refused) << c.window << " " << c.command;
  }
}

TEST_F(CompanionCommands, hide_clears_the_hold_cancels_expiry_and_stops_click_through) {
  app_.companion().visible = true;
  app_.resident().held = true;
  app_.click_switch()->set(true);
  // An expiry that is already waiting can't be taken back, so hide raises the generation by one,
  // and a timer started under the old number does nothing when it fires.
  const auto before = app_.resident().generation.load();
  ASSERT_TRUE(hide(app_));
  EXPECT_FALSE(app_.companion().visible);
  EXPECT_FALSE(app_.resident().held);
  EXPECT_EQ(app_.resident().generation.load(), before + 1);
  EXPECT_FALSE(app_.click_switch()->on);
  EXPECT_EQ(app_.sent, (std::vector<Sent>{{"", "companion-visible", false}}));

  // A window that refuses to hide is a failure, while a window that doesn't exist is a success,
  // since the wanted state already holds. show treats a missing window as a failure.
  app_.failing = {"hide"};
  EXPECT_EQ(hide(app_).error(), kFailure);
  app_.windows.erase(kCompanionWindow);
  EXPECT_TRUE(hide(app_)) << "no companion window: nothing to hide";
}

TEST_F(CompanionCommands, calling_shows_the_bubble_the_call_notice_and_starts_expiry) {
  app_.tray = true;
  // Set the opposite way beforehand, so that the false checked below can only come from show.
  app_.companion().ignore_cursor = true;
  ASSERT_TRUE(show(app_, true));
  EXPECT_TRUE(app_.companion().visible);
  EXPECT_TRUE(app_.companion().focused);
  EXPECT_EQ(app_.companion().ignore_cursor, false);
  EXPECT_TRUE(app_.click_switch()->on);
  EXPECT_EQ(app_.resident().message_copy(), "call");
  EXPECT_TRUE(app_.resident().bubble_open());
  EXPECT_FLOAT_EQ(app_.resident().layout_copy().bubble_height, 220);
  EXPECT_EQ(app_.badges, (std::vector<bool>{false}));
  // The first member is the window an event is addressed to. It is empty here, unlike the mood
  // signals, which name zibo-companion, and the chat event, which names main.
  EXPECT_EQ(app_.events("companion-notice"), (std::vector<Sent>{{"", "companion-notice", "call"}}));
  EXPECT_EQ(app_.events("companion-visible"), (std::vector<Sent>{{"", "companion-visible", true}}));
  ASSERT_EQ(app_.timers.size(), 1u);
  EXPECT_EQ(app_.timers[0].delay, std::chrono::seconds(12));
}

TEST_F(CompanionCommands, showing_without_a_call_closes_the_bubble_and_starts_no_expiry) {
  // Opens the bubble first, so that finding it closed afterwards proves show(app_, false) closed
  // it.
  ASSERT_TRUE(resize(app_, true, 220));
  ASSERT_TRUE(show(app_, false));
  EXPECT_FALSE(app_.resident().bubble_open());
  EXPECT_TRUE(app_.timers.empty());
  EXPECT_TRUE(app_.events("companion-notice").empty());
  EXPECT_EQ(app_.resident().message_copy(), "");

  app_.failing = {"show"};
  EXPECT_EQ(show(app_, false).error(), kFailure);
  app_.failing.clear();
  app_.windows.erase(kCompanionWindow);
  EXPECT_EQ(show(app_, false).error(), kFailure);
}

// With the main window already in front, a call doesn't put a second chat on the screen: the
// companion hides, main is told to open its chat, and no call notice goes out.
TEST_F(CompanionCommands, calling_while_the_main_window_is_active_opens_its_chat_instead) {
  app_.active_main = true;
  app_.companion().visible = true;
  ASSERT_TRUE(show(app_, true));
  EXPECT_FALSE(app_.companion().visible);
  EXPECT_EQ(app_.events("companion-chat"), (std::vector<Sent>{{"main", "companion-chat", nullptr}}));
  EXPECT_TRUE(app_.events("companion-notice").empty());
}

TEST_F(CompanionCommands, signal_sends_known_moods_to_the_companion_only) {
  // Moods are matched exactly, so "Joy" is refused although "joy" is known.
  EXPECT_EQ(companion_signal(app_, "focused").error(), kFailure);
  EXPECT_EQ(companion_signal(app_, "Joy").error(), kFailure);
  for (const char* mood : {"joy", "idle", "sleep", "working", "thinking", "surprised"}) {
    // Cleared for each mood, so the comparison also shows that a signal sends exactly one event.
    app_.sent.clear();
    ASSERT_TRUE(companion_signal(app_, mood)) << mood;
    EXPECT_EQ(app_.sent, (std::vector<Sent>{{"zibo-companion", "companion-state", mood}}));
  }
  app_.failing = {"emit"};
  EXPECT_EQ(companion_signal(app_, "joy").error(), kFailure);
}

TEST_F(CompanionCommands, bubble_opens_220_high_by_default_and_closing_hides_unless_always_visible) {
  app_.companion().visible = true;
  ASSERT_TRUE(companion_bubble(app_, true, std::nullopt));
  EXPECT_FLOAT_EQ(app_.resident().layout_copy().bubble_height, 220);
  ASSERT_TRUE(companion_bubble(app_, true, 150.0));
  EXPECT_FLOAT_EQ(app_.resident().layout_copy().bubble_height, 150);

  // Closing the bubble has two outcomes. With always_visible set only the bubble goes and the
  // character stays; with the defaults the whole window hides.
  Settings always;
  always.always_visible = true;
  app_.resident().set_settings(always);
  ASSERT_TRUE(companion_bubble(app_, false, std::nullopt));
  EXPECT_TRUE(app_.companion().visible);
  EXPECT_FALSE(app_.resident().bubble_open());

  app_.resident().set_settings(Settings{});
  ASSERT_TRUE(companion_bubble(app_, false, std::nullopt));
  EXPECT_FALSE(app_.companion().visible);

  // Neither value can serve as a height, so both are refused with an error instead of being
  // clamped or replaced by 220.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(companion_bubble(app_, true, bad).error(), kFailure);
}

TEST_F(CompanionCommands, click_with_the_main_window_open_brings_it_forward) {
  // An entry in windows is what makes the main window exist for the click; the next test leaves it
  // out and gets the call instead.
  app_.windows[kMainWindow] = {};
  app_.companion().visible = true;
  ASSERT_TRUE(companion_click(app_));
  EXPECT_EQ(app_.main_opened, 1);
  EXPECT_EQ(app_.events("companion-chat"), (std::vector<Sent>{{"main", "companion-chat", nullptr}}));
  EXPECT_FALSE(app_.companion().visible);

  // Failing to open the main window has a text of its own, different from the shared failure text.
  app_.main_opens = false;
  EXPECT_EQ(companion_click(app_).error(), "큰 화면을 열지 못했어요.");
}

TEST_F(CompanionCommands, click_without_a_main_window_calls_the_companion) {
  ASSERT_TRUE(companion_click(app_));
  EXPECT_EQ(app_.main_opened, 0);
  EXPECT_TRUE(app_.companion().visible);
  EXPECT_EQ(app_.resident().message_copy(), "call");
  EXPECT_TRUE(app_.resident().bubble_open());
}

TEST_F(CompanionCommands, hold_cancels_pending_expiry_and_release_starts_one) {
  app_.companion().visible = true;
  // Starts an expiry before the hold. The hold makes it stale, so firing it below must leave the
  // companion visible.
  expire(app_);
  companion_hold(app_, true);
  EXPECT_TRUE(app_.resident().held);
  app_.fire_timers();
  EXPECT_TRUE(app_.companion().visible) << "the expiry before the hold does nothing";

  companion_hold(app_, false);
  EXPECT_FALSE(app_.resident().held);
  // The stale timer has already been fired, so the single one left here was started by the
  // release.
  ASSERT_EQ(app_.timers.size(), 1u);
  app_.fire_timers();
  EXPECT_FALSE(app_.companion().visible);
}

TEST_F(CompanionCommands, dismiss_for_today_writes_the_muted_day_then_hides) {
  // Static, so that the lambda can read it without a capture and still serve as a plain function.
  static std::int64_t now = 1'765'000'000;
  set_clock_for_tests([] { return now; });
  Settings s;
  // The timezone counts minutes west of UTC, so -540 is UTC+9 and the local day is found by adding
  // 540 minutes: (1,765,000,000 + 32,400) / 86,400 gives day 20428.
  s.timezone = -540;
  app_.resident().set_settings(s);
  app_.companion().visible = true;
  ASSERT_TRUE(companion_dismiss(app_, true));
  set_clock_for_tests(nullptr);
  const std::int64_t day = (now + 540 * 60) / 86400;
  EXPECT_EQ(app_.resident().settings_copy().muted_day, day);
  EXPECT_EQ(read_settings(tmp_.path()).muted_day, day);
  EXPECT_FALSE(app_.companion().visible);

  app_.companion().visible = true;
  ASSERT_TRUE(companion_dismiss(app_, false));
  EXPECT_FALSE(app_.companion().visible);
}

TEST_F(CompanionCommands, a_dismiss_that_cannot_be_written_changes_nothing) {
  const auto blocked = tmp_ / "blocked";
  testing_support::write_file(blocked, "x");
  // The home folder is an ordinary file here, so nothing can be written inside it. The write has
  // to come before the change in memory and the hiding, or the checks below would find a muted day
  // that was never stored.
  EnvGuard home{"ZULTO_VEZAV_HOME", blocked.string()};
  app_.companion().visible = true;
  EXPECT_EQ(companion_dismiss(app_, true).error(), kFailure);
  EXPECT_EQ(app_.resident().settings_copy().muted_day, -1);
  EXPECT_TRUE(app_.companion().visible);
}

TEST_F(CompanionCommands, save_keeps_the_programs_fields_and_applies_the_rest) {
  Settings stored;
  stored.notice_seen = true;
  stored.alert_day = 100;
  stored.alert_count = 3;
  stored.muted_day = 99;
  stored.x = 640;
  stored.y = 480;
  app_.resident().set_settings(stored);

  // The page sends a whole record, including fields that the program keeps for itself: the notice,
  // alert and mute fields and the position. Each is given a different value here, so any that
  // slipped through would show up in the comparison with want.
  Settings page;
  page.notice_seen = false;
  page.alert_day = 1;
  page.alert_count = 0;
  page.muted_day = -1;
  page.x = 0;
  page.y.reset();
  page.locale = "en";
  page.size = 200;
  page.greeting = false;
  page.always_visible = true;
  page.simple_window = true;
  ASSERT_TRUE(companion_save(app_, page));

  Settings want = page;
  want.notice_seen = true;
  want.alert_day = 100;
  want.alert_count = 3;
  want.muted_day = 99;
  want.x = 640;
  want.y = 480;
  EXPECT_EQ(app_.resident().settings_copy(), want);
  EXPECT_EQ(read_settings(tmp_.path()), want);
  EXPECT_EQ(app_.relabels, (std::vector<std::pair<std::string, bool>>{{"en", false}}));
  EXPECT_EQ(app_.companion().title, "Sablewick · Zibo");
  // simple_window was saved as true, so the window must lose its place on top and gain a frame, as
  // current_platform answers for the plain window.
  EXPECT_EQ(app_.companion().top, false);
  EXPECT_EQ(app_.companion().decorated, true);
  EXPECT_EQ(app_.events("companion-settings"), (std::vector<Sent>{{"", "companion-settings", to_json(want)}}));
  EXPECT_TRUE(app_.companion().visible) << "always visible and the main window not active";
  EXPECT_FALSE(app_.resident().bubble_open());
}

TEST_F(CompanionCommands, save_hides_unless_always_visible_and_the_main_window_inactive) {
  const struct {
    bool always, main_active, visible;
  } cases[] = {{false, false, false}, {false, true, false}, {true, true, false}, {true, false, true}};
  for (const auto& c : cases) {
    // Starts from the opposite state, so every case needs a real change. Only always visible
    // together with an inactive main window ends up shown.
    app_.companion().visible = !c.visible;
    app_.active_main = c.main_active;
    Settings page;
    page.always_visible = c.always;
    ASSERT_TRUE(companion_save(app_, page));
    EXPECT_EQ(app_.companion().visible, c.visible) << c.always << " " << c.main_active;
  }
}

TEST_F(CompanionCommands, save_refuses_values_out_of_range_and_changes_nothing) {
  Settings bad;
  // 150 lies between the accepted sizes 120, 160 and 200, so a size must be one of the fixed ones
  // and not merely within bounds. Likewise 841 is one minute past the limit for the timezone.
  bad.size = 150;
  EXPECT_EQ(companion_save(app_, bad).error(), kFailure);
  bad = Settings{};
  bad.locale = "KO";
  EXPECT_EQ(companion_save(app_, bad).error(), kFailure);
  bad = Settings{};
  bad.timezone = 841;
  EXPECT_EQ(companion_save(app_, bad).error(), kFailure);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "zibo-companion.json"));
  EXPECT_EQ(app_.resident().settings_copy(), Settings{});
  EXPECT_TRUE(app_.sent.empty());

  const auto blocked = tmp_ / "blocked";
  testing_support::write_file(blocked, "x");
  EnvGuard home{"ZULTO_VEZAV_HOME", blocked.string()};
  Settings good;
  // Valid this time, so the refusal can only come from the write. Neither the settings in memory
  // nor the labels may change before the file is stored.
  good.size = 120;
  EXPECT_EQ(companion_save(app_, good).error(), kFailure);
  EXPECT_EQ(app_.resident().settings_copy(), Settings{}) << "a failed write changes nothing";
  EXPECT_TRUE(app_.relabels.empty());
}

TEST_F(CompanionCommands, settings_answer_has_everything_the_page_reads_at_start) {
  Json a = companion_settings(app_);
  EXPECT_EQ(testing_support::keys_in_order(a),
            (std::vector<std::string>{"platform", "settings", "shortcuts", "visible", "saved", "bubble", "layout",
                                      "message", "shortcut_active", "shortcut_notice"}));
  EXPECT_EQ(a["platform"], (Json{{"transparent", true}, {"decorated", false}, {"top", true}, {"movable", true},
                                 {"notice", ""}}));
  EXPECT_EQ(a["settings"], to_json(Settings{}));
  EXPECT_EQ(a["shortcuts"], (Json{"Alt+Space", "Alt+Shift+Space", "Control+Shift+Space"}));
  EXPECT_EQ(a["visible"], false);
  EXPECT_EQ(a["saved"], false);
  EXPECT_EQ(a["bubble"], false);
  EXPECT_EQ(a["message"], "");
  EXPECT_EQ(a["shortcut_active"], false);
  EXPECT_EQ(a["shortcut_notice"], "전역 단축키는 공식 플러그인 설치가 필요해요. 지금은 메뉴바·트레이로 불러 주세요.");

  // saved tells whether a settings file exists, not whether the values differ from the defaults:
  // writing the defaults is enough to turn it true.
  ASSERT_TRUE(persist(Settings{}));
  ASSERT_TRUE(show(app_, true));
  a = companion_settings(app_);
  EXPECT_EQ(a["saved"], true);
  EXPECT_EQ(a["visible"], true);
  EXPECT_EQ(a["bubble"], true);
  EXPECT_EQ(a["message"], "call");
  EXPECT_EQ(a["layout"], companion_layout::to_json(app_.resident().layout_copy()));

  // If the window can't say whether it is visible, the answer is false and the page still gets the
  // rest of the record.
  app_.failing = {"visible"};
  EXPECT_EQ(companion_settings(app_)["visible"], false);
}

}  // namespace
