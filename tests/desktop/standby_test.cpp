// The standby screen: opening locked and full screen, leaving it, its start data.
#include "desktop/standby.h"

#include <memory>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/display_desk.h"
#include "desktop/display_mode.h"
#include "desktop/display_tray.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using display_test::FakeDesk;
namespace ts = testing_support;

// Runs the real display_mode code and its commands against a fake desk that records windows, locks
// and events, so a test can check what was done and what was left undone.
class Standby : public ::testing::Test {
 protected:
  void SetUp() override {
    display_mode::use_desk_for_tests(desk_);
    display_mode::register_commands(table_);
    display_mode::register_standby_commands(table_);
  }
  // The desk is shared by the whole process. Putting in a fresh one keeps this test's windows,
  // handlers and prepared failures away from the next test.
  void TearDown() override { display_mode::use_desk_for_tests(std::make_shared<FakeDesk>()); }

  // Five blank entries are enough for attach_tray_menu to accept the menu. The tests that leave
  // standby call this first.
  void attach() {
    std::vector<app::TrayEntry> menu(5);
    ASSERT_TRUE(display_mode::attach_tray_menu(menu));
  }

  ts::TempDir tmp_;
  // Built from tmp_, so it must be declared after it. The settings files that tests write into
  // tmp_ are the ones the program then reads.
  ts::EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  std::shared_ptr<FakeDesk> desk_ = std::make_shared<FakeDesk>();
  lib::Table table_;
};

TEST_F(Standby, OpensLockedFullScreenOnTheMonitor) {
  attach();
  desk_->capture_guard = true;
  desk_->snap = Json{{"status", "ok"}};
  auto opened = ts::command(table_, "standby_open");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, nullptr);
  EXPECT_TRUE(desk_->locked);
  EXPECT_EQ(desk_->lock_reasons, std::vector<std::string>{"standby"});
  ASSERT_TRUE(desk_->windows.contains("standby"));
  const auto& w = desk_->windows["standby"];
  EXPECT_EQ(w.config.entry, "/standby.html");
  EXPECT_EQ(w.config.title, "세이블윅 대기화면");
  EXPECT_FALSE(w.config.resizable);
  EXPECT_FALSE(w.config.decorated);
  EXPECT_FALSE(w.config.visible);
  EXPECT_TRUE(w.config.focused);
  // The window is created invisible, made full screen and only then shown, so it never appears at
  // its ordinary size first.
  EXPECT_TRUE(w.fullscreen_before_shown);
  EXPECT_TRUE(w.visible);
  EXPECT_GE(w.focused, 1);
  EXPECT_TRUE(w.capture_protected);
  ASSERT_TRUE(w.moved);
  EXPECT_EQ(w.moved->x, 1920);
  EXPECT_EQ(w.moved->y, 0);
  EXPECT_EQ(desk_->events_to("standby"), std::vector<std::string>{"standby-snapshot"});

  // Again: locks again, focuses the same window.
  const int focused = w.focused;
  opened = ts::command(table_, "standby_open");
  ASSERT_TRUE(opened);
  EXPECT_EQ(desk_->lock_reasons.size(), 2u);
  EXPECT_EQ(desk_->windows["standby"].focused, focused + 1);
  auto view = ts::command(table_, "display_mode_get");
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["standby_open"], true);
}

// Without a monitor the screen still opens; it is just not moved. The capture guard is not
// switched on here, so the window stays unprotected, in contrast to the test above.
TEST_F(Standby, EnglishTitleAndNoMoveWithoutMonitor) {
  ts::write_file(tmp_ / "display-mode.json", R"({"locale":"en"})");
  desk_->monitor.reset();
  ASSERT_TRUE(display_mode::open_standby());
  EXPECT_EQ(desk_->windows["standby"].config.title, "Sablewick standby");
  EXPECT_FALSE(desk_->windows["standby"].moved);
  EXPECT_FALSE(desk_->windows["standby"].capture_protected);
}

// The secret is checked before anything else happens. Locking first would leave the user behind a
// lock with nothing to open it.
TEST_F(Standby, RefusedWithoutASecretAndNothingLocked) {
  desk_->secret = fail("NEEDS_WALLET_PASS: 지갑 암호를 먼저 정해 주세요.");
  auto opened = ts::command(table_, "standby_open");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "NEEDS_WALLET_PASS: 지갑 암호를 먼저 정해 주세요.");
  EXPECT_FALSE(desk_->locked);
  EXPECT_FALSE(desk_->windows.contains("standby"));
}

// A lock that could not be written to disk still holds in memory. The caller gets the error and no
// window is created, but the program does not fall back to unlocked.
TEST_F(Standby, LockThatCannotBeSavedIsAnsweredAndKept) {
  desk_->lock_result = fail("잠금 상태를 저장하지 못했어요.");
  auto opened = display_mode::open_standby();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "잠금 상태를 저장하지 못했어요.");
  EXPECT_TRUE(desk_->locked);
  EXPECT_FALSE(desk_->windows.contains("standby"));
}

// Locking comes before the window, so a failure to create or to show it leaves the program locked
// and not open. Both failures give the caller the same message.
TEST_F(Standby, WindowFailuresKeepTheLock) {
  desk_->create_fails = true;
  auto opened = display_mode::open_standby();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "표시 방식을 바꾸지 못했어요.");
  EXPECT_TRUE(desk_->locked);

  desk_->create_fails = false;
  desk_->show_fails = true;
  opened = display_mode::open_standby();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "표시 방식을 바꾸지 못했어요.");
  EXPECT_TRUE(desk_->locked);
}

TEST_F(Standby, CloseRequestLeavesThroughExitAndTheLockStays) {
  attach();
  ASSERT_TRUE(display_mode::open_standby());
  ASSERT_TRUE(desk_->handlers.contains("standby"));
  // Losing the focus must not end standby; only the close request does.
  desk_->handlers["standby"](app::WindowEvent{app::WindowEvent::Kind::focus_lost, {}});
  EXPECT_TRUE(desk_->windows.contains("standby"));
  desk_->handlers["standby"](app::WindowEvent{app::WindowEvent::Kind::close_requested, {}});
  EXPECT_FALSE(desk_->windows.contains("standby"));
  // In "window" mode the main window comes up, on the lock screen.
  EXPECT_EQ(desk_->main_opened, 1);
  EXPECT_TRUE(desk_->windows["main"].visible);
  // Leaving standby takes away the window and not the lock, so closing it is no way around the
  // password.
  EXPECT_TRUE(desk_->locked);
}

TEST_F(Standby, ExitReenactsTheModeAndAnswersItsFailure) {
  attach();
  ASSERT_TRUE(display_mode::set(display_test::mode_prefs("mini")));
  ASSERT_TRUE(display_mode::open_standby());
  // Read after the mode was set and standby opened, since either may already have shown the mini
  // window; the exit must add exactly one.
  const int shown = desk_->mini_shown;
  auto left = ts::command(table_, "standby_exit");
  ASSERT_TRUE(left) << left.error();
  EXPECT_FALSE(desk_->windows.contains("standby"));
  EXPECT_EQ(desk_->mini_shown, shown + 1);
  EXPECT_EQ(desk_->main_opened, 0);
  EXPECT_TRUE(desk_->locked);

  // The standby window is already gone by now. The second exit still brings the mode back up and
  // passes on the mini window's own error text unchanged.
  desk_->mini_show_result = fail("작은 창을 열지 못했어요.");
  left = ts::command(table_, "standby_exit");
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "작은 창을 열지 못했어요.");
}

// The file also holds a mode, which must not appear in the answer: the screen gets only the four
// settings it draws with. Dimming hours and shift differ from one another, so a mixed-up field
// would show.
TEST_F(Standby, StateCarriesTheSnapshotAndTheScreenSettings) {
  ts::write_file(tmp_ / "display-mode.json", R"({"dim_from":9,"dim_to":17,"shift":false,"locale":"en","mode":"chip"})");
  desk_->snap = Json{{"status", "bad"}, {"unseen", 2}};
  auto state = ts::command(table_, "standby_state");
  ASSERT_TRUE(state);
  EXPECT_EQ(ts::keys_in_order(*state), (std::vector<std::string>{"snapshot", "settings"}));
  EXPECT_EQ((*state)["snapshot"], desk_->snap);
  EXPECT_EQ((*state)["settings"], Json::parse(R"({"dim_from":9,"dim_to":17,"shift":false,"locale":"en"})"));
  // The key order is checked on its own, so the answer keeps a fixed layout as well as the right
  // values.
  EXPECT_EQ(ts::keys_in_order((*state)["settings"]),
            (std::vector<std::string>{"dim_from", "dim_to", "shift", "locale"}));
}

}  // namespace
