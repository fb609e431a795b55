/*
 * Tests the mini window as a whole against a fake shell: when it wants the wallet watched, where
 * it opens, how moves and snapping work, how events become notices, and what the tray and the
 * commands do. Most tests install the shell through fresh(), act through the mini functions, and
 * then compare the shell's record with the settings in memory and in the file. Events travel from
 * push() into the feed's bundler and leave it only when deliver() runs. That step depends on time,
 * so the fixture replaces the clock with a counter the tests move forward by hand.
 */
#include "desktop/mini.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/mini_fake_shell.h"
#include "shell/mini_gate.h"
#include "support/command.h"
#include "support/testing.h"

namespace mini_window_test {

using mini::Pos;
using mini::Settings;
using mini_feed::Event;
using mini_feed::Kind;
using testing_support::TempDir;

// Shared by the tests of this fixture and only ever moved forward, so time never runs backwards
// between them. Atomic, so that a read from another thread is no data race.
std::atomic<std::uint64_t> g_now{1'800'000'000};

// Gives each test its own data folder and the hand-driven clock. The shell is not installed here,
// because the tests want different settings in it; a test that needs one calls fresh() itself,
// more than once if it has several cases.
class MiniWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    mini::set_clock_for_tests([] { return g_now.load(); });
  }
  // Takes the replaced clock away again, so tests outside this fixture do not inherit it.
  void TearDown() override { mini::set_clock_for_tests(nullptr); }

  // Installs a new fake shell on this test's folder and returns it. With saved false the settings
  // do not count as stored, which watch_wanted() treats differently even when the values are the
  // same.
  mini_testing::FakeShell& fresh(bool saved = false, Settings s = Settings{}) {
    return mini_testing::install(dir.path(), saved, std::move(s));
  }
  // Puts the event straight into the bundler, past the feed's own detection; nothing is announced
  // until deliver() is called.
  static void push(Kind kind, std::optional<double> amount = std::nullopt) {
    mini::with_feed([&](mini::Feed& f) { f.bundler.push(Event{amount, std::nullopt, 0, false, kind}); });
  }
  // value() throws when there is no feed to read, so such a test fails instead of reading a zero.
  static std::uint32_t unseen() {
    return mini::with_feed([](mini::Feed& f) { return f.unseen; }).value();
  }
  static std::size_t pending() {
    return mini::with_feed([](mini::Feed& f) { return f.bundler.items.size(); }).value();
  }

  TempDir dir;
};

TEST_F(MiniWindow, WatchingIsWantedOnlyForAReason) {
  auto& shell = fresh(false);
  // Notifications are on by default, but they count as a reason only once the settings have been
  // stored, as the later step shows.
  EXPECT_FALSE(mini::watch_wanted());  // first start, window mode, unlocked
  shell.locked = true;
  EXPECT_TRUE(mini::watch_wanted());
  shell.locked = false;
  shell.mode = "chip";
  EXPECT_TRUE(mini::watch_wanted());
  shell.mode = "window";
  shell.standby = true;
  EXPECT_TRUE(mini::watch_wanted());
  shell.standby = false;
  // Saved settings with notifications on.
  ASSERT_TRUE(mini::store(mini::settings()));
  EXPECT_TRUE(mini::watch_wanted());
  Settings quiet;
  quiet.os_notify = false;
  ASSERT_TRUE(mini::store(quiet));
  EXPECT_FALSE(mini::watch_wanted());
  // The open window is a reason by itself: notifications are still off here.
  ASSERT_TRUE(mini::show());
  EXPECT_TRUE(mini::watch_wanted());
}

TEST_F(MiniWindow, ShowPlacesTheWindowAndStoresWhereItWent) {
  struct Case {
    const char* what;
    std::vector<mini::Rect> monitors;
    std::optional<double> scale;
    std::optional<std::int32_t> x, y;
    Pos expected;
  };
  // Size "m" is 300 by 140, placed by default 24 in from the right and 48 down, both multiplied by
  // the scale. At scale 2 that is 2 * (300 + 24) = 648 from the right edge and 96 from the top.
  // The saved place (9000, -400) is pulled back to the nearest spot that fits, (3540, 0).
  const std::vector<Case> cases = {
      {"default, scale 1", {{0, 0, 1920, 1080}}, 1.0, {}, {}, {1920 - 324, 48}},
      {"default, scale 2 on the first monitor", {{1920, 0, 3840, 2160}, {0, 0, 1920, 1080}}, 2.0, {}, {},
       {1920 + 3840 - 648, 96}},
      {"unreadable scale counts as 1", {{0, 0, 1920, 1080}}, std::nullopt, {}, {}, {1920 - 324, 48}},
      {"saved x alone", {{0, 0, 1920, 1080}}, 1.0, 100, {}, {100, 48}},
      {"saved place off every monitor", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, 1.0, 9000, -400,
       {3840 - 300, 0}},
      {"no monitor, no saved place", {}, 1.0, {}, {}, {0, 0}},
      {"no monitor keeps the saved place", {}, 1.0, -7000, 7000, {-7000, 7000}},
  };
  // A new install in each round keeps the place stored by one case from reaching the next.
  for (const auto& c : cases) {
    Settings s;
    s.x = c.x;
    s.y = c.y;
    auto& shell = fresh(true, s);
    shell.screens = c.monitors;
    shell.scale = c.scale;
    ASSERT_TRUE(mini::show()) << c.what;
    EXPECT_TRUE(shell.shown) << c.what;
    EXPECT_EQ(shell.at, c.expected) << c.what;
    // Read from the file and not from memory: what has to be stored is the corrected place, not
    // the one asked for.
    const Settings stored = mini::read_settings(dir.path());
    EXPECT_TRUE(stored.open) << c.what;
    EXPECT_EQ(stored.x, c.expected.x) << c.what;
    EXPECT_EQ(stored.y, c.expected.y) << c.what;
  }
}

TEST_F(MiniWindow, ShowAndHideFollowTheTrayAndTheFile) {
  // tray_submenu() takes no folder, so this variable points it at the test's own.
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  auto& shell = fresh();
  ASSERT_TRUE(mini::tray_submenu());
  ASSERT_TRUE(mini::show());
  EXPECT_EQ(shell.labels["mini-toggle"], "미니 창 닫기");
  EXPECT_EQ(shell.event_names(), std::vector<std::string>{"mini-snapshot"});
  EXPECT_TRUE(mini::visible());

  // The system's close control hides the window and remembers it closed.
  mini::on_window_event(app::WindowEvent{app::WindowEvent::Kind::close_requested, {}});
  // Closing only hides: the window made earlier is kept for the next show().
  EXPECT_TRUE(shell.made);
  EXPECT_FALSE(shell.shown);
  EXPECT_FALSE(mini::read_settings(dir.path()).open);
  EXPECT_EQ(shell.labels["mini-toggle"], "미니 창 열기");

  // A failed hide stores nothing.
  ASSERT_TRUE(mini::show());
  shell.fail_hide = true;
  const auto hidden = mini::hide();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "미니 창 설정을 적용하지 못했어요.");
  // The window is still on the screen, so the file must go on saying it is open.
  EXPECT_TRUE(mini::read_settings(dir.path()).open);
}

TEST_F(MiniWindow, AWindowThatCannotBeMadeStoresNothing) {
  auto& shell = fresh();
  shell.fail_create = true;
  const auto shown = mini::show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "미니 창 설정을 적용하지 못했어요.");
  // The window has to exist before anything is written; otherwise the file would say open for a
  // window nobody can see.
  EXPECT_FALSE(std::filesystem::exists(dir / "mini-window.json"));
}

TEST_F(MiniWindow, MovesReachMemoryAtOnceAndTheFileOnFocusLoss) {
  auto& shell = fresh(true);
  ASSERT_TRUE(mini::show());
  (void)shell;
  // The counter is shared by the whole process and other tests raise it too, so only the
  // difference is compared.
  const auto before = mini::MOVE_GEN.load();
  mini::on_window_event(app::WindowEvent{app::WindowEvent::Kind::moved, {333, 444}});
  EXPECT_EQ(mini::MOVE_GEN.load(), before + 1);
  EXPECT_EQ(mini::settings().x, 333);
  // The file still holds the place show() stored. Writing waits for the focus to go, so a drag
  // does not cause a write for each step.
  EXPECT_NE(mini::read_settings(dir.path()).x, 333);
}

TEST_F(MiniWindow, OnlyTheLatestMoveSnapsAndOnlyWithSnapOn) {
  auto& shell = fresh(true);
  ASSERT_TRUE(mini::show());
  // Raised only after show(), so the window was placed at the old scale; the checks below set the
  // place by hand.
  shell.scale = 2.0;  // threshold 48, margin 16
  mini::Prefs small;
  small.size = "s";  // 440 x 120 physical
  ASSERT_TRUE(mini::mini_set(small));
  shell.at = {40, 500};
  // fetch_add returns the old value, hence the second + 2. Going up by two makes gen the current
  // number and gen - 1 surely an outdated one.
  const auto gen = mini::MOVE_GEN.fetch_add(2) + 2;
  // A check carries the number of the move it belongs to and does nothing once a newer move
  // exists, so the window does not jump in the middle of a drag.
  mini::snap_check(gen - 1);  // a later move came
  EXPECT_EQ(shell.at, (Pos{40, 500}));
  mini::snap_check(gen);
  // 40 is 24 away from the margin at 16, within the threshold of 48.
  EXPECT_EQ(shell.at, (Pos{16, 500}));
  shell.at = {70, 500};  // 54 from the edge it would snap to
  mini::snap_check(gen);
  EXPECT_EQ(shell.at, (Pos{70, 500}));
  mini::Prefs no_snap;
  no_snap.snap = false;
  ASSERT_TRUE(mini::mini_set(no_snap));
  shell.at = {40, 500};
  // The same number and place that snapped before, so only the setting can make the difference.
  mini::snap_check(gen);
  EXPECT_EQ(shell.at, (Pos{40, 500}));
}

TEST_F(MiniWindow, LosingFocusWritesTheDraggedPlace) {
  fresh(true);
  ASSERT_TRUE(mini::show());
  // Two steps are needed: the move puts the place in memory, and losing the focus writes what is
  // in memory to the file.
  mini::on_window_event(app::WindowEvent{app::WindowEvent::Kind::moved, {321, 123}});
  mini::on_window_event(app::WindowEvent{app::WindowEvent::Kind::focus_lost, {}});
  // Written off the calling thread: wait for it.
  for (int i = 0; i < 600 && mini::read_settings(dir.path()).x != 321; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 600 rounds of 50 ms, about 30 seconds; a write that never came
  // is reported here.
  EXPECT_EQ(mini::read_settings(dir.path()).x, 321);
  EXPECT_EQ(mini::read_settings(dir.path()).y, 123);
}

TEST_F(MiniWindow, DeliveryBatchesAtMostOnceAMinute) {
  auto& shell = fresh(true);
  push(Kind::deposit_seen, 1.5);
  mini::deliver();
  // The first batch has none before it to wait for and goes out at once.
  EXPECT_EQ(unseen(), 1u);
  EXPECT_EQ(shell.notices.size(), 1u);

  // Only half a minute after the last batch, so the two events below stay in the bundler.
  g_now += 30;
  push(Kind::deposit_confirmed, 1.5);
  push(Kind::node_stalled);
  mini::deliver();
  EXPECT_EQ(pending(), 2u);  // still waiting
  EXPECT_EQ(shell.notices.size(), 1u);

  // Exactly 60 seconds since the first batch: the limit is reached, not passed, and that is
  // enough.
  g_now += 30;
  mini::deliver();
  EXPECT_EQ(pending(), 0u);
  // 1 from the first batch plus 2 from this one, which share a single notice.
  EXPECT_EQ(unseen(), 3u);
  ASSERT_EQ(shell.notices.size(), 2u);
  // The snapshot describes only the latest batch, so its count is 2 while 3 are unseen.
  const Json last = mini::snapshot()["notice"];
  EXPECT_EQ(last["count"], 2);
  EXPECT_EQ(last["title"], shell.notices.back().title);

  // A batch of recoveries only tells, but adds nothing unseen.
  g_now += 60;
  push(Kind::node_recovered);
  mini::deliver();
  EXPECT_EQ(unseen(), 3u);
  EXPECT_EQ(shell.notices.size(), 3u);
}

TEST_F(MiniWindow, NoticesGoToTheWindowOrTheSystemBySettings) {
  struct Case {
    bool shown, os_notify, sound;
    std::size_t posted;
    bool to_window;
  };
  // With the window hidden, os_notify decides whether the system gets a notice, and sound merely
  // travels with it. With the window shown, the notice goes there and the system gets none, even
  // with os_notify on.
  for (const auto& c : std::vector<Case>{{false, true, false, 1, false},
                                         {false, true, true, 1, false},
                                         {false, false, true, 0, false},
                                         {true, true, true, 0, true}}) {
    Settings s;
    s.os_notify = c.os_notify;
    s.sound = c.sound;
    auto& shell = fresh(true, s);
    if (c.shown) {
      ASSERT_TRUE(mini::show());
    }
    // Drops what show() sent, so the first name below belongs to the delivery.
    shell.events.clear();
    g_now += 120;
    push(Kind::order);
    mini::deliver();
    EXPECT_EQ(unseen(), 1u);  // counted whatever the way out
    EXPECT_EQ(shell.title, "1");
    ASSERT_EQ(shell.notices.size(), c.posted);
    if (c.posted) {
      EXPECT_EQ(shell.notices[0].sound, c.sound);
    }
    const auto names = shell.event_names();
    // The test for an empty list comes first because names[0] may not be read from one.
    EXPECT_EQ(!names.empty() && names[0] == "mini-notice", c.to_window);
  }
}

TEST_F(MiniWindow, OrdersJoinThePendingEventsOnlyInAShopThatIsWatched) {
  auto& shell = fresh(true);
  mini::order_notice();  // not a shop
  EXPECT_EQ(pending(), 0u);
  shell.usage = "shop";
  Settings quiet;
  quiet.os_notify = false;
  ASSERT_TRUE(mini::store(quiet));
  // Now it is a shop, but unlocked, in window mode, with the window hidden and notifications off,
  // so the order is dropped and not kept for later.
  mini::order_notice();  // nothing wants watching
  EXPECT_EQ(pending(), 0u);
  // Locking is a reason to watch by itself, so the next order is taken although notifications are
  // still off.
  shell.locked = true;
  mini::order_notice();
  ASSERT_EQ(pending(), 1u);
  const auto e = mini::with_feed([](mini::Feed& f) { return f.bundler.items[0]; }).value();
  EXPECT_EQ(e.kind, Kind::order);
  EXPECT_TRUE(e.sale);
  EXPECT_EQ(e.at, static_cast<std::int64_t>(g_now.load()));
}

TEST_F(MiniWindow, MaskedNoticesGiveNoAmounts) {
  auto& shell = fresh(true);  // mask defaults to on
  push(Kind::deposit_seen, 12.5);
  mini::deliver();
  ASSERT_EQ(shell.notices.size(), 1u);
  EXPECT_EQ(shell.notices[0].body.find("12.5"), std::string::npos);
  EXPECT_EQ(shell.notices[0].title.find("12.5"), std::string::npos);
}

TEST_F(MiniWindow, BadgeCapsTheTitleNotTheTooltip) {
  auto& shell = fresh(true);
  // The short title next to the icon stops at 99, while the tooltip has room for the real number.
  mini::badge(150);
  EXPECT_EQ(shell.title, "99");
  EXPECT_EQ(shell.tooltip, "세이블윅 · 지보 · 새 소식 150");
  // Zero removes the title altogether instead of showing "0", and the tooltip loses its last part.
  mini::badge(0);
  EXPECT_EQ(shell.title, std::nullopt);
  EXPECT_EQ(shell.tooltip, "세이블윅 · 지보");
  // With the tray text set to the balance, the title belongs to that display, and the badge must
  // not write over it.
  shell.tray_text_value = "balance";
  shell.title = "1.5 RVN";
  mini::badge(4);
  EXPECT_EQ(shell.title, "1.5 RVN");  // the display rows own it
  EXPECT_EQ(mini::tooltip_text(7, true), "Sablewick · Zibo · 7 new");
}

TEST_F(MiniWindow, SeenClearsTheCount) {
  auto& shell = fresh(true);
  push(Kind::deposit_seen, 1.0);
  mini::deliver();
  ASSERT_EQ(unseen(), 1u);
  const int refreshed = shell.snapshots_asked;
  lib::Table t;
  // Called by name through the command table, with "mini" as the calling window, so the
  // registration is tested along with the command.
  mini::register_commands(t);
  EXPECT_TRUE(testing_support::command(t, "mini_seen", Json::object(), "mini"));
  EXPECT_EQ(unseen(), 0u);
  EXPECT_EQ(shell.title, std::nullopt);
  // Exactly one refresh, so that whatever shows the count learns it is now 0.
  EXPECT_EQ(shell.snapshots_asked, refreshed + 1);
}

TEST_F(MiniWindow, StateAnswersSettingsAndSnapshot) {
  fresh(true);
  lib::Table t;
  mini::register_commands(t);
  const auto answer = testing_support::command(t, "mini_state", Json::object(), "mini");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["settings"]["size"], "m");
  EXPECT_EQ((*answer)["snapshot"]["watching"], false);
  // No batch has been delivered since the install, so there is no latest notice to describe.
  EXPECT_TRUE((*answer)["snapshot"]["notice"].is_null());
}

TEST_F(MiniWindow, TheMiniWindowMayCallOnlyItsFive) {
  for (const char* ok : {"mini_set", "mini_show", "mini_seen", "mini_state", "mini_open_main"})
    EXPECT_TRUE(mini::command_allowed("mini", ok)) << ok;
  // "mini_sets" begins with an allowed name, so the comparison has to cover the whole name and not
  // just its start.
  for (const char* no : {"wallet_balance", "mini_sets", "", "display_mode_set"})
    EXPECT_FALSE(mini::command_allowed("mini", no)) << no;
  // The list binds only the mini window; the main window may call commands that are not on it.
  EXPECT_TRUE(mini::command_allowed("main", "wallet_balance"));
  // value_or turns a missing refusal into an empty text, so the test fails on the comparison
  // instead of throwing.
  EXPECT_EQ(lib::gate_refusal("mini", "wallet_balance").value_or(""),
            "미니 창에서는 이 작업을 할 수 없어요. 큰 화면을 열어 주세요.");
}

// ---- The tray submenu ----

static std::vector<std::string> labels_of(const app::TrayEntry& menu) {
  std::vector<std::string> out;
  // Separators are kept, with their empty label, so a position in this list is also the position
  // in the menu.
  for (const auto& e : menu.entries) out.push_back(e.label);
  return out;
}

TEST_F(MiniWindow, TraySubmenuInBothLanguages) {
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  auto menu = mini::tray_submenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->kind, app::TrayEntry::Kind::submenu);
  EXPECT_EQ(menu->label, "미니 창");
  EXPECT_EQ(labels_of(*menu), (std::vector<std::string>{"미니 창 열기", "", "작게 (한 줄)", "보통", "크게", "항상 위에",
                                                         "금액 가리기", "가장자리에 붙이기", "구석으로 보내기"}));
  EXPECT_EQ(labels_of(menu->entries[8]), (std::vector<std::string>{"오른쪽 위", "오른쪽 아래", "왼쪽 위", "왼쪽 아래"}));
  std::vector<std::string> ids;
  for (const auto& e : menu->entries[8].entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mini-corner-tr", "mini-corner-br", "mini-corner-tl", "mini-corner-bl"}));
  EXPECT_EQ(menu->entries[1].kind, app::TrayEntry::Kind::separator);

  Settings s;
  s.locale = "en";
  s.on_top = false;
  s.snap = false;
  // Goes to the file alone, with no shell installed in this test; the menu built next has to take
  // its language and marks from there.
  ASSERT_TRUE(mini::persist(dir.path(), s));
  menu = mini::tray_submenu();
  EXPECT_EQ(menu->label, "Mini window");
  EXPECT_EQ(labels_of(*menu),
            (std::vector<std::string>{"Show mini window", "", "Small (one line)", "Medium", "Large", "Keep on top",
                                      "Hide amounts", "Snap to screen edges", "Move to corner"}));
  EXPECT_EQ(labels_of(menu->entries[8]),
            (std::vector<std::string>{"Top right", "Bottom right", "Top left", "Bottom left"}));
  // The check items start from the file.
  EXPECT_EQ(menu->entries[5].kind, app::TrayEntry::Kind::check);
  EXPECT_FALSE(menu->entries[5].checked);
  EXPECT_TRUE(menu->entries[6].checked);
  EXPECT_FALSE(menu->entries[7].checked);
}

TEST_F(MiniWindow, TrayItemsToggleSettingsAndMoveToCorners) {
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  auto& shell = fresh(true);
  ASSERT_TRUE(mini::tray_submenu());
  mini::on_menu("mini-mask");
  EXPECT_FALSE(mini::settings().mask);
  // The mark in the tray has to follow the setting, whichever way it was changed.
  EXPECT_FALSE(shell.checks["mini-mask"]);
  mini::on_menu("mini-top");
  EXPECT_FALSE(shell.checks["mini-top"]);
  EXPECT_FALSE(mini::read_settings(dir.path()).on_top);

  // Locked: turning the mask off is refused and the mark goes back.
  mini::on_menu("mini-mask");
  ASSERT_TRUE(mini::settings().mask);
  shell.locked = true;
  // Stands for a click that has already cleared the mark before the handler runs; the refusal has
  // to put it back.
  shell.checks["mini-mask"] = false;
  mini::on_menu("mini-mask");
  EXPECT_TRUE(mini::settings().mask);
  EXPECT_TRUE(shell.checks["mini-mask"]);
  shell.locked = false;

  mini::on_menu("mini-size-s");
  EXPECT_EQ(mini::settings().size, "s");
  // Nothing had shown the window before, so choosing a size opens it as well.
  EXPECT_TRUE(shell.shown);
  EXPECT_EQ(shell.logical_w, 220);

  shell.scale = 2.0;
  const int w = 440, h = 120;  // "s" at scale 2
  struct Case {
    const char* id;
    Pos at;
  };
  // The gap to the edges is 32 at scale 2, twice the 16 that snapping leaves. An id with an
  // unknown corner also ends at the top right.
  for (const auto& c : std::vector<Case>{{"mini-corner-tr", {1920 - w - 32, 32}},
                                         {"mini-corner-zz", {1920 - w - 32, 32}},
                                         {"mini-corner-tl", {32, 32}},
                                         {"mini-corner-bl", {32, 1080 - h - 32}},
                                         {"mini-corner-br", {1920 - w - 32, 1080 - h - 32}}}) {
    mini::on_menu(c.id);
    EXPECT_EQ(shell.at, c.at) << c.id;
  }
  mini::on_menu("mini-toggle");
  EXPECT_FALSE(shell.shown);
  // An unknown id is ignored: it neither throws nor brings the window back.
  mini::on_menu("mini-unknown");
  EXPECT_FALSE(shell.shown);
}

}  // namespace mini_window_test
