// The tray's display submenu, its summary rows and the text beside the icon.
#include "desktop/display_tray.h"

#include <memory>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/display_desk.h"
#include "support/testing.h"

namespace {

using display_mode::Settings;
using display_test::FakeDesk;
namespace ts = testing_support;

// Settings with the three fields the tray texts depend on; the others keep their defaults.
Settings with(std::string mode, std::string tray_text, std::string locale) {
  Settings s;
  s.mode = std::move(mode);
  s.tray_text = std::move(tray_text);
  s.locale = std::move(locale);
  return s;
}

// A healthy node with 8 peers, so tests vary only the balance and the unseen count. confirmed is
// decimal text or null, and known says whether the balance has been found out yet; the two are
// independent.
Json snapshot(Json confirmed, bool known, Json unseen) {
  return Json{{"status", "ok"},
              {"node", {{"state", "ok"}, {"peers", 8}}},
              {"balance", {{"known", known}, {"confirmed", confirmed}}},
              {"unseen", unseen}};
}

// The amount is cut as text, not rounded: "12.34567890" gives "12.34" and "0.00999" gives "0".
// Zeros at the end go, and the point with them. Whatever is not text, the number 12.5 included,
// shows as dots.
TEST(TrayAmount, CutsToTwoDecimals) {
  const std::pair<Json, std::string> cases[] = {
      {"12.34567890", "12.34"}, {"12.50000000", "12.5"}, {"12.00000000", "12"}, {"0.00999", "0"},
      {"7", "7"},               {"0.1", "0.1"},          {nullptr, "••••"},     {12.5, "••••"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_mode::tray_amount(in), want) << in.dump();
}

TEST(TrayLines, RowsAndTitleFollowTheSnapshot) {
  const Settings en_alerts = with("menubar", "alerts", "en");
  // A null amount that is known shows as dots, not as "Checking balance".
  auto lines = display_mode::tray_lines(snapshot(nullptr, true, 150), en_alerts);
  EXPECT_EQ(lines.status, "● Node OK · 8 peers");
  EXPECT_EQ(lines.balance, "Balance ••••");
  EXPECT_EQ(lines.alerts, "150 new");
  // The text beside the icon stops at 99, while the row above has the full 150.
  EXPECT_EQ(lines.title, "99");

  // "balance" was asked for, but with known false the title falls back to the count of new alerts,
  // and the amount already in the snapshot is not shown.
  lines = display_mode::tray_lines(snapshot("3.14159", false, 150), with("menubar", "balance", "en"));
  EXPECT_EQ(lines.balance, "Checking balance");
  EXPECT_EQ(lines.title, "99");  // the balance is not known yet

  lines = display_mode::tray_lines(snapshot("3.14159", true, 0), with("menubar", "balance", "ko"));
  EXPECT_EQ(lines.status, "● 노드 정상 · 연결 8곳");
  EXPECT_EQ(lines.balance, "잔액 3.14 RVN");
  EXPECT_EQ(lines.alerts, "새 소식 없음");
  EXPECT_EQ(lines.title, "3.14 RVN");
  lines = display_mode::tray_lines(snapshot(nullptr, true, 3), with("menubar", "balance", "ko"));
  // Dots stand alone here; the unit follows only a real amount.
  EXPECT_EQ(lines.title, "••••");
  EXPECT_EQ(lines.alerts, "새 소식 3");

  // "none" gives no title, even with 5 unseen; "alerts" gives none when the count is 0.
  lines = display_mode::tray_lines(snapshot("1", true, 5), with("menubar", "none", "ko"));
  EXPECT_EQ(lines.title, std::nullopt);
  lines = display_mode::tray_lines(snapshot("1", true, 0), with("menubar", "alerts", "en"));
  EXPECT_EQ(lines.title, std::nullopt);
  EXPECT_EQ(lines.alerts, "No new alerts");
}

TEST(TrayLines, StatusRowByNodeState) {
  struct Case {
    Json status;
    Json node;
    std::string en;
    std::string ko;
  };
  // The mark comes from status alone: ▲ for "bad", ● for "ok", ○ for "warn" or null. The words
  // come from the node's state, so ● can stand beside "Checking node". The peer count is added
  // when it is a number, 0 included, but not for a node that is down, although that case has 8.
  const Case cases[] = {
      {"bad", {{"state", "down"}, {"peers", 8}}, "▲ Node not responding", "▲ 노드 응답 없음"},
      {"ok", {{"state", "syncing"}, {"peers", nullptr}}, "● Catching up", "● 따라잡는 중"},
      {"warn", {{"state", "stalled"}, {"peers", 0}}, "○ Sync stalled · 0 peers", "○ 동기화 멈춤 · 연결 0곳"},
      {"ok", {{"state", "rescanning"}}, "● Restoring wallet", "● 지갑 되살리는 중"},
      {"ok", {{"state", "disconnected"}, {"peers", 1}}, "● Disconnected · 1 peers", "● 연결 끊김 · 연결 1곳"},
      {nullptr, {{"state", "weird"}}, "○ Checking node", "○ 노드 확인 중"},
      {"ok", nullptr, "● Checking node", "● 노드 확인 중"},
  };
  for (const auto& c : cases) {
    const Json snap = {{"status", c.status}, {"node", c.node}};
    EXPECT_EQ(display_mode::tray_lines(snap, with("menubar", "alerts", "en")).status, c.en) << c.node.dump();
    EXPECT_EQ(display_mode::tray_lines(snap, with("menubar", "alerts", "ko")).status, c.ko) << c.node.dump();
  }
}

// The same setup as for the display settings: a folder of its own as the app's home and a new desk
// for each test.
class DisplayTray : public ::testing::Test {
 protected:
  void SetUp() override { display_mode::use_desk_for_tests(desk_); }
  void TearDown() override { display_mode::use_desk_for_tests(std::make_shared<FakeDesk>()); }

  // The companion's five items, then the submenu attached as at start.
  std::vector<app::TrayEntry> attach() {
    std::vector<app::TrayEntry> menu(5);
    for (std::size_t i = 0; i < menu.size(); ++i) menu[i].id = "zibo-" + std::to_string(i);
    // attach_tray_menu changes the list it is given.
    EXPECT_TRUE(display_mode::attach_tray_menu(menu));
    // The fake desk has not seen that list, so it is copied over by hand; without this, rows
    // inserted later would land in an empty menu.
    desk_->menu.clear();
    for (const auto& e : menu) desk_->menu.emplace_back(e.id, e.label);
    return menu;
  }

  ts::TempDir tmp_;
  ts::EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  std::shared_ptr<FakeDesk> desk_ = std::make_shared<FakeDesk>();
};

TEST_F(DisplayTray, SubmenuIsTheFourthEntryInTheSavedLanguage) {
  ts::write_file(tmp_ / "display-mode.json", R"({"mode":"chip","locale":"en"})");
  const auto menu = attach();
  ASSERT_EQ(menu.size(), 6u);
  // Index 3 puts the submenu after three of the five items and before the last two.
  const auto& sub = menu[3];
  EXPECT_EQ(sub.kind, app::TrayEntry::Kind::submenu);
  EXPECT_EQ(sub.label, "Display");
  // Four modes, a separator and the standby entry.
  ASSERT_EQ(sub.entries.size(), 6u);
  const std::pair<std::string, std::string> want[] = {{"dm-mode-window", "Full window"},
                                                      {"dm-mode-mini", "Mini window"},
                                                      {"dm-mode-chip", "Chip (tiny)"},
                                                      {"dm-mode-menubar", "Menu bar only"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sub.entries[i].kind, app::TrayEntry::Kind::check);
    EXPECT_EQ(sub.entries[i].id, want[i].first);
    EXPECT_EQ(sub.entries[i].label, want[i].second);
    // Only the saved mode, "chip" at index 2, carries the mark.
    EXPECT_EQ(sub.entries[i].checked, i == 2);
  }
  EXPECT_EQ(sub.entries[4].kind, app::TrayEntry::Kind::separator);
  EXPECT_EQ(sub.entries[5].id, "dm-standby");
  EXPECT_EQ(sub.entries[5].label, "Start standby screen");

  // Korean by default, and at the end of a short menu.
  display_mode::use_desk_for_tests(desk_);
  // An empty object is a valid file and leaves every setting at its default. Setting the desk
  // again just before makes the submenu follow this file and not the English one used above.
  ts::write_file(tmp_ / "display-mode.json", "{}");
  // Two entries are fewer than the three that normally come first, so the submenu goes to index 2,
  // the end.
  std::vector<app::TrayEntry> shorter(2);
  ASSERT_TRUE(display_mode::attach_tray_menu(shorter));
  ASSERT_EQ(shorter.size(), 3u);
  EXPECT_EQ(shorter[2].label, "표시 방식");
  EXPECT_EQ(shorter[2].entries[0].label, "큰 창");
  EXPECT_EQ(shorter[2].entries[2].label, "칩 (아주 작게)");
  EXPECT_EQ(shorter[2].entries[3].label, "메뉴바만");
  EXPECT_EQ(shorter[2].entries[5].label, "대기화면 켜기");
}

TEST_F(DisplayTray, RowsComeAndGoWithTheMode) {
  attach();
  // Has to be set before the click, because the rows are filled from the desk's snapshot when the
  // mode changes.
  desk_->snap = snapshot("12.34567890", true, 2);
  display_mode::on_menu("dm-mode-menubar");
  EXPECT_EQ(desk_->checks["dm-mode-menubar"], true);
  EXPECT_EQ(desk_->checks["dm-mode-window"], false);
  // The three rows and their separator go on top, which moves "dm-display" from index 3 to 7.
  const std::vector<std::string> with_rows = {"dm-sum-status", "dm-sum-balance", "dm-sum-alerts", "dm-sum-sep",
                                              "zibo-0",        "zibo-1",         "zibo-2",        "dm-display",
                                              "zibo-3",        "zibo-4"};
  EXPECT_EQ(desk_->menu_ids(), with_rows);
  EXPECT_EQ(desk_->menu[0].second, "● 노드 정상 · 연결 8곳");
  EXPECT_EQ(desk_->menu[1].second, "잔액 12.34 RVN");
  EXPECT_EQ(desk_->menu[2].second, "새 소식 2");
  // "alerts" leaves the text beside the icon to the mini window's badge.
  EXPECT_FALSE(desk_->text.has_value());

  // A later snapshot rewrites the rows in place.
  desk_->snap = snapshot("0.5", true, 0);
  display_mode::on_snapshot();
  // The same ids in the same order: no row was added a second time or moved.
  EXPECT_EQ(desk_->menu_ids(), with_rows);
  EXPECT_EQ(desk_->menu[1].second, "잔액 0.5 RVN");
  EXPECT_EQ(desk_->menu[2].second, "새 소식 없음");

  // Window mode takes out all four entries and leaves the menu as it was attached.
  display_mode::on_menu("dm-mode-window");
  EXPECT_EQ(desk_->menu_ids(), (std::vector<std::string>{"zibo-0", "zibo-1", "zibo-2", "dm-display", "zibo-3", "zibo-4"}));
  // Going from window to chip has to bring the rows back in the same places, so removing them must
  // leave nothing behind that blocks a new insert.
  display_mode::on_menu("dm-mode-chip");
  EXPECT_EQ(desk_->menu_ids(), with_rows);
}

TEST_F(DisplayTray, TitleFollowsTheTrayText) {
  attach();
  desk_->snap = snapshot("5.678", true, 4);
  display_mode::on_menu("dm-mode-menubar");
  // No click and no new snapshot here: changing the setting alone has to bring the text up to
  // date.
  ASSERT_TRUE(display_mode::set(display_test::tray_text_prefs("balance")));
  ASSERT_TRUE(desk_->text.has_value());
  // 5.678 is cut to 5.67. The first star opens the outer optional, which only says that the text
  // was set at all.
  EXPECT_EQ(*desk_->text, std::optional<std::string>("5.67 RVN"));
  ASSERT_TRUE(display_mode::set(display_test::tray_text_prefs("none")));
  // The outer optional still has a value, so the call was made; the inner one is empty, which
  // takes the text away.
  ASSERT_TRUE(desk_->text.has_value());
  EXPECT_FALSE(desk_->text->has_value());  // removed
}

TEST_F(DisplayTray, ClicksThatDoNotSwitch) {
  attach();
  // Drops the marks set so far, so what is found below comes from the clicks.
  desk_->checks.clear();
  // Both ids begin like the submenu's own but hold no mode word, so they do not even refresh the
  // marks.
  display_mode::on_menu("dm-mode");
  display_mode::on_menu("dm-");
  EXPECT_TRUE(desk_->checks.empty());
  // A word that is no mode only restores the marks.
  display_mode::on_menu("dm-mode-huge");
  EXPECT_EQ(desk_->checks["dm-mode-window"], true);
  // Reading with [] adds a missing id as false, so this holds whether the id was left out or set
  // to false.
  EXPECT_EQ(desk_->checks["dm-mode-huge"], false);
  EXPECT_EQ(display_mode::settings().mode, "window");
  EXPECT_EQ(desk_->mini_hidden, 0);
}

TEST_F(DisplayTray, UnwritableFileLeavesTheMarkOnWindow) {
  attach();
  // A folder with something in it stands where the settings file belongs, so a file cannot take
  // its place.
  std::filesystem::create_directories(tmp_ / "display-mode.json" / "in-the-way");
  desk_->checks.clear();
  display_mode::on_menu("dm-mode-menubar");
  // The marks follow the mode still in use and not the entry clicked, so the menu does not show a
  // mode that was not saved.
  EXPECT_EQ(desk_->checks["dm-mode-window"], true);
  EXPECT_EQ(desk_->checks["dm-mode-menubar"], false);
  EXPECT_EQ(display_mode::settings().mode, "window");
}

TEST_F(DisplayTray, SnapshotGoesToStandbyAndLockedMain) {
  attach();
  desk_->snap = snapshot("1", true, 0);
  display_mode::on_snapshot();
  // With no standby window and no lock, a snapshot is sent to neither window.
  EXPECT_TRUE(desk_->sent.empty());
  // An entry under this label is enough to make the standby window count as open.
  desk_->windows["standby"];
  desk_->locked = true;
  display_mode::on_snapshot();
  EXPECT_EQ(desk_->events_to("standby"), std::vector<std::string>{"standby-snapshot"});
  // The lock alone decides this one; the fake desk has no main window here and records the event
  // all the same.
  EXPECT_EQ(desk_->events_to("main"), std::vector<std::string>{"app-lock-snapshot"});
  // Both windows get the snapshot unchanged.
  for (const auto& s : desk_->sent) EXPECT_EQ(s.payload, desk_->snap);
}

// Uses no fixture and calls neither setup nor attach, so no state is registered when the snapshot
// arrives.
TEST(DisplayTrayUnregistered, SnapshotDoesNothingBeforeTheStateExists) {
  auto desk = std::make_shared<FakeDesk>();
  display_mode::use_desk_for_tests(desk);
  // With a standby window present there is someone to send to, so the empty list below is due to
  // the missing state.
  desk->windows["standby"];
  display_mode::on_snapshot();
  EXPECT_TRUE(desk->sent.empty());
  display_mode::use_desk_for_tests(std::make_shared<FakeDesk>());
}

TEST_F(DisplayTray, RefusedStandbyFromTheTrayShowsMainAndTellsEveryWindow) {
  attach();
  const std::string refusal = "NEEDS_WALLET_PASS: 지갑 암호를 먼저 정해 주세요.";
  // Makes require_secret_to_lock refuse. The fake's spawn runs the task to its end, so everything
  // can be checked right after on_menu.
  desk_->secret = fail(refusal);
  desk_->checks.clear();
  display_mode::on_menu("dm-standby");
  EXPECT_EQ(desk_->main_opened, 1);
  // The empty label addresses all windows, and the payload is the refusal text, its leading code
  // included.
  ASSERT_EQ(desk_->events_to(""), std::vector<std::string>{"app-lock-refused"});
  EXPECT_EQ(desk_->sent.back().payload, refusal);
  // The secret is asked for before anything else: no lock was taken and no standby window made.
  EXPECT_FALSE(desk_->locked);
  EXPECT_FALSE(desk_->windows.contains("standby"));
  // The marks are set again although nothing was switched.
  EXPECT_EQ(desk_->checks["dm-mode-window"], true);
}

}  // namespace
