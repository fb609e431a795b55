// The display settings file, updates and putting a mode into effect.
#include "desktop/display_mode.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/display_desk.h"
#include "desktop/display_tray.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace {

using display_mode::Settings;
using display_test::FakeDesk;
namespace ts = testing_support;

// The general answer, expected below both for values out of range and for a file that cannot be
// written. It is Korean because that is the default language.
constexpr const char* kFailed = "표시 방식을 바꾸지 못했어요.";

// Each test gets its own folder as the app's home and a new desk. Settings are read from the file
// until something registers them in memory; several tests below depend on which of the two is in
// use.
class DisplayMode : public ::testing::Test {
 protected:
  void SetUp() override { display_mode::use_desk_for_tests(desk_); }
  // Puts an unused desk in place, so nothing after the test works on the desk this test looked at.
  void TearDown() override { display_mode::use_desk_for_tests(std::make_shared<FakeDesk>()); }

  std::filesystem::path file() const { return tmp_ / "display-mode.json"; }
  void save(const std::string& text) const { ts::write_file(file(), text); }

  // Takes the same two steps as a caller with JSON: read_prefs checks the shape, then set applies
  // the update. A failure in the first step is returned as it is and set is not reached.
  Result<Json> set(Json prefs) {
    auto update = display_mode::read_prefs(prefs);
    if (!update) return std::unexpected(update.error());
    return display_mode::set(*update);
  }

  // Has to be declared before home_, whose initializer uses its path.
  ts::TempDir tmp_;
  ts::EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  std::shared_ptr<FakeDesk> desk_ = std::make_shared<FakeDesk>();
};

// One wrong part drops the whole file: {"mode":"chip","dim_from":24} gives mode "window", not
// "chip" with a default dim_from. Keys that are merely missing take their defaults.
TEST(DisplaySettingsFile, ReadsOnlyWholeValidFiles) {
  const Settings defaults;
  Settings chip23;
  chip23.mode = "chip";
  chip23.dim_from = 23;
  Settings english;
  english.locale = "en";
  english.shift = false;
  struct Case {
    std::string text;
    Settings want;
  };
  // Space around the object is accepted, but more text after it is not. Unknown and repeated keys
  // are refused, even when the repeat has the same value. 23 is the highest dim_from taken; 256 is
  // there because it would become 0 if cut to eight bits. The locale has to be the stored form
  // "en", although an update may say "en-US".
  const Case cases[] = {
      {R"({"mode":"chip","dim_from":23})", chip23},
      {R"(  {"locale":"en","shift":false}
)", english},
      {R"({"mode":"chip","dim_from":24})", defaults},
      {R"({"mode":"mini","extra":1})", defaults},
      {R"({"locale":"en-US"})", defaults},
      {R"({"mode":"chip","mode":"chip"})", defaults},
      {R"({"mode":"chip"} x)", defaults},
      {R"({"mode":"chip"}{})", defaults},
      {R"({"mode":"chip","dim_from":-1})", defaults},
      {R"({"mode":"chip","dim_from":256})", defaults},
      {R"({"mode":"chip","dim_from":7.5})", defaults},
      {R"({"mode":"chip","dim_from":"7"})", defaults},
      {R"({"mode":"chip","shift":1})", defaults},
      {R"({"mode":"chip","tray_text":["none"]})", defaults},
      {R"({"mode":"big"})", defaults},
      {R"({"mode":"chip","tray_text":"count"})", defaults},
      {R"(["mode","chip"])", defaults},
      {R"("chip")", defaults},
      {"", defaults},
      {"{\"mode\":\"chip\"", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(display_mode::parse_settings(c.text), c.want) << c.text;
}

// 2047 bytes are still read, 2048 are not.
TEST(DisplaySettingsFile, SizeLimitIs2048Bytes) {
  const std::string body = R"({"mode":"chip"})";
  std::string near = body;
  // The padding goes in front of the closing brace. The body has 15 bytes, so 2032 spaces are
  // added and the JSON stays valid, leaving length as the only difference between the two texts.
  near.insert(near.size() - 1, std::string(2047 - body.size(), ' '));
  ASSERT_EQ(near.size(), 2047u);
  EXPECT_EQ(display_mode::parse_settings(near).mode, "chip");
  std::string over = body;
  over.insert(over.size() - 1, std::string(2048 - body.size(), ' '));
  EXPECT_EQ(display_mode::parse_settings(over).mode, "window");
}

TEST_F(DisplayMode, MissingOrOversizedFileGivesDefaultsAndStartsWithMain) {
  EXPECT_EQ(display_mode::read_settings(), Settings{});
  EXPECT_FALSE(display_mode::starts_without_main());
  save(R"({"mode":"mini"})");
  EXPECT_TRUE(display_mode::starts_without_main());
  // The spaces after the object would be allowed in a short file; here the length alone makes the
  // saved "mini" count for nothing, and the main window is part of the start again.
  save(R"({"mode":"mini"})" + std::string(3000, ' '));
  EXPECT_FALSE(display_mode::starts_without_main());
}

// An update of one field writes all seven, in a fixed order and without spaces.
TEST_F(DisplayMode, SetWritesCompactPrivateFileAndNormalisesLocale) {
  auto view = set({{"locale", "en-US"}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(ts::read_file(file()),
            R"({"mode":"window","hide_dock":true,"tray_text":"alerts","dim_from":22,"dim_to":7,"shift":true,"locale":"en"})");
  // Only the owner may read or write the file, and the temporary file beside it is gone after a
  // successful change.
  EXPECT_EQ(ts::mode_of(file()) & 0777, 0600);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "display-mode.json.tmp"));
  EXPECT_EQ(display_mode::settings().locale, "en");

  // A locale that is not taken as English is stored as "ko" instead of being refused. The match is
  // case-sensitive, so "EN" ends up Korean too.
  for (const char* other : {"EN", "fr", "e", ""}) {
    ASSERT_TRUE(set({{"locale", other}})) << other;
    EXPECT_EQ(display_mode::read_settings().locale, "ko") << other;
  }
  ASSERT_TRUE(set({{"locale", "en"}, {"dim_from", 9}, {"dim_to", 17}, {"shift", false}, {"tray_text", "none"}}));
  const Settings back = display_mode::read_settings();
  EXPECT_EQ(back.dim_from, 9);
  EXPECT_EQ(back.dim_to, 17);
  EXPECT_FALSE(back.shift);
  EXPECT_EQ(back.tray_text, "none");
}

TEST_F(DisplayMode, ViewSaysWhatThisComputerSupports) {
  // Naming the window adds it hidden; standby_open goes by its existence, not by whether it is
  // visible.
  desk_->windows["standby"];
  auto view = set(Json::object());
  ASSERT_TRUE(view);
  EXPECT_EQ(ts::keys_in_order(*view), (std::vector<std::string>{"settings", "supports", "standby_open"}));
  EXPECT_EQ(ts::keys_in_order((*view)["settings"]),
            (std::vector<std::string>{"mode", "hide_dock", "tray_text", "dim_from", "dim_to", "shift", "locale"}));
  // These are the values expected on Linux, where there is no dock to hide.
  EXPECT_EQ((*view)["supports"], Json::parse(R"({"dock":false,"tray_text":true,"tray":true,"tray_click_menu":true,"os":"linux"})"));
  EXPECT_EQ((*view)["standby_open"], true);
}

// Killed at every file call of a change: the file read after it holds the
// settings from before or after, never a torn file that falls back to defaults.
TEST_F(DisplayMode, AKillAtAnyFileCallLeavesTheOldSettingsOrTheNew) {
  // Holds values that differ from the defaults, such as tray_text "none", so a fall back to
  // defaults would show up as a third text.
  const std::string before = R"({"mode":"window","hide_dock":true,"tray_text":"none","dim_from":20,"dim_to":6,"shift":true,"locale":"ko"})";
  bool finished = false;
  // The kill moves one file call further each round, once with and once without a torn write,
  // until a run gets to its end. The bound of 100 stops the loop should that not happen; the check
  // after it then fails.
  for (long at = 1; !finished && at < 100; ++at) {
    for (bool tear : {false, true}) {
      // Every run starts from the same folder: the old settings in place and no temporary file
      // left by the run before.
      save(before);
      std::error_code ec;
      std::filesystem::remove(tmp_ / "display-mode.json.tmp", ec);
      finished = ts::killed_at(
          &display_mode::use_file_ops,
          [] {
            display_mode::use_desk_for_tests(std::make_shared<FakeDesk>());
            display_mode::Prefs p;
            p.dim_from = 9;
            (void)display_mode::set(p);
          },
          at, tear);
      const std::string after = ts::read_file(file());
      // The new text is built from the old settings with dim_from 9, in the form the program
      // itself writes, so it can be compared byte for byte.
      Settings changed = display_mode::parse_settings(before);
      changed.dim_from = 9;
      EXPECT_TRUE(after == before || after == display_mode::file_text(changed)) << "call " << at << ": " << after;
      if (finished) {
        // A run that was not killed must have made the change; the old text is no longer accepted.
        EXPECT_EQ(after, display_mode::file_text(changed));
      }
    }
  }
  EXPECT_TRUE(finished);
}

TEST_F(DisplayMode, EmptyUpdateRewritesWithoutEnacting) {
  // The space after the comma and the missing keys make a rewrite visible: the file must turn into
  // the full compact text and still hold dim_from 3.
  save(R"({"mode":"window", "dim_from": 3})");
  auto view = set(Json::object());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(ts::read_file(file()), display_mode::file_text(display_mode::read_settings()));
  EXPECT_EQ(display_mode::read_settings().dim_from, 3);
  // The mode was not put into effect again: no window opened and the dock was left alone.
  EXPECT_EQ(desk_->main_opened, 0);
  EXPECT_FALSE(desk_->dock.has_value());
  EXPECT_EQ(desk_->badges, 1);  // the tray was brought up to date instead
}

TEST_F(DisplayMode, RefusesInvalidValuesAndTraylessModesWithoutChangingTheFile) {
  save(R"({"mode":"window"})");
  const std::string before = ts::read_file(file());
  auto bad = set({{"mode", "big"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kFailed);
  // 24 is one past the highest value, as in the file.
  bad = set({{"dim_to", 24}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kFailed);

  desk_->tray = false;
  bad = set({{"mode", "menubar"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "이 컴퓨터에서는 트레이를 쓸 수 없어 큰 창만 쓸 수 있어요.");
  // The refusal is in the language of the update itself: "en-GB" counts as English, although this
  // update is refused and its locale is not saved.
  bad = set({{"mode", "chip"}, {"locale", "en-GB"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No tray on this computer — only the full window is available.");
  // The short text without the other keys is still there, so not even a rewrite with the same
  // settings took place.
  EXPECT_EQ(ts::read_file(file()), before);
  EXPECT_EQ(desk_->mini_shown, 0);
}

TEST_F(DisplayMode, FailedWriteChangesNothing) {
  // The app folder is a file: nothing can be written under it.
  ts::TempDir other;
  ts::write_file(other / "home", "x");
  // Hides the fixture's value of the variable for the rest of this test.
  ts::EnvGuard blocked{"ZULTO_VEZAV_HOME", (other / "home").string()};
  display_mode::use_desk_for_tests(desk_);
  auto bad = set({{"mode", "menubar"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kFailed);
  // The write comes first: when it fails, the settings in use stay at "window" and the menu bar
  // mode is not put into effect, so mini_hidden stays 0.
  EXPECT_EQ(display_mode::settings().mode, "window");
  EXPECT_EQ(desk_->mini_hidden, 0);
}

TEST_F(DisplayMode, MiniSizesFollowTheMode) {
  struct Case {
    std::string mini_before;
    std::string mode;
    std::string saved;
  };
  // A chip always saves "xs". Going to mini turns "xs" into "m", so the window does not stay at
  // chip size, while "l" and "s" are kept.
  const Case cases[] = {{"m", "chip", "xs"}, {"xs", "mini", "m"}, {"l", "mini", "l"}, {"s", "mini", "s"}};
  for (const auto& c : cases) {
    save(R"({"mode":"window"})");
    // A new desk for each case, so the counts below start at zero and the settings come from the
    // file just saved.
    display_mode::use_desk_for_tests(desk_ = std::make_shared<FakeDesk>());
    desk_->size = c.mini_before;
    desk_->windows["main"].visible = true;
    auto view = set({{"mode", c.mode}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(desk_->sizes_saved, std::vector<std::string>{c.saved}) << c.mode << " from " << c.mini_before;
    EXPECT_EQ(desk_->mini_shown, 1);
    EXPECT_FALSE(desk_->windows["main"].visible);
    EXPECT_EQ(desk_->dock, true);
    EXPECT_EQ(desk_->click_menu, false);
    EXPECT_EQ(display_mode::read_settings().mode, c.mode);
  }
}

TEST_F(DisplayMode, EnactFailureIsTheAnswerWithTheSettingsKept) {
  // The settings are saved before the mode is put into effect. The answer is the desk's own
  // message rather than the general one, and "mini" stays in the file.
  desk_->mini_show_result = fail("작은 창을 열지 못했어요.");
  auto view = set({{"mode", "mini"}});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "작은 창을 열지 못했어요.");
  EXPECT_EQ(display_mode::read_settings().mode, "mini");
}

TEST_F(DisplayMode, MenubarHidesTheWindowsAndOnlyHideDockChangeReenactsWindow) {
  desk_->windows["main"].visible = true;
  // With hide_dock false the dock stays visible even in the menu bar mode.
  ASSERT_TRUE(set({{"mode", "menubar"}, {"hide_dock", false}}));
  EXPECT_EQ(desk_->mini_hidden, 1);
  EXPECT_FALSE(desk_->windows["main"].visible);
  EXPECT_EQ(desk_->dock, true);
  EXPECT_EQ(desk_->click_menu, true);

  // main_opened counts how often window mode is put into effect: once for the switch, again when
  // hide_dock changes, and not for shift, which is only saved.
  ASSERT_TRUE(set({{"mode", "window"}}));
  EXPECT_EQ(desk_->main_opened, 1);
  ASSERT_TRUE(set({{"hide_dock", true}}));
  EXPECT_EQ(desk_->main_opened, 2);
  ASSERT_TRUE(set({{"shift", false}}));
  EXPECT_EQ(desk_->main_opened, 2);
}

TEST_F(DisplayMode, SetupEnactsTheSavedModeWithTheMainWindowClosed) {
  // mini_hidden rising to 1 shows that the saved mode was put into effect, not just read.
  save(R"({"mode":"menubar"})");
  display_mode::setup();
  EXPECT_TRUE(desk_->watching_lock);
  EXPECT_EQ(desk_->mini_hidden, 1);
  EXPECT_EQ(desk_->main_opened, 0);
  EXPECT_EQ(display_mode::settings().mode, "menubar");
}

TEST_F(DisplayMode, SetupFallsBackToTheMainWindowWithoutTray) {
  save(R"({"mode":"chip"})");
  // A chip without a tray is not started; the main window opens instead, so the user is not left
  // without a window.
  desk_->tray = false;
  display_mode::setup();
  EXPECT_EQ(desk_->main_opened, 1);
  EXPECT_EQ(desk_->mini_shown, 0);
}

TEST_F(DisplayMode, SetupInWindowModeLeavesTheMainWindowToTheCompanion) {
  display_mode::setup();
  // Neither the main window nor the dock is touched when the mode is "window".
  EXPECT_EQ(desk_->main_opened, 0);
  EXPECT_FALSE(desk_->dock.has_value());
}

TEST_F(DisplayMode, MemoryNotTheFileOnceRegistered) {
  display_mode::setup();
  // Changed behind the program's back after setup: settings() keeps answering from memory, while
  // starts_without_main() sees "chip".
  save(R"({"mode":"chip"})");
  EXPECT_EQ(display_mode::settings().mode, "window");
  EXPECT_TRUE(display_mode::starts_without_main());  // which reads the file
}

TEST_F(DisplayMode, FocusShowsTheDockOnlyInMenubarWithHideDock) {
  // No setup here, so the settings are not in memory yet and each event sees the file as last
  // saved.
  save(R"({"mode":"menubar","hide_dock":true})");
  display_mode::on_main_event({app::WindowEvent::Kind::focus_gained, {}});
  EXPECT_EQ(desk_->dock, true);
  // Cleared so that a call made by the next event would be noticed, even one with the same value.
  desk_->dock.reset();
  display_mode::on_main_event({app::WindowEvent::Kind::moved, {}});
  EXPECT_FALSE(desk_->dock.has_value());
  save(R"({"mode":"menubar","hide_dock":false})");
  display_mode::on_main_event({app::WindowEvent::Kind::focus_gained, {}});
  EXPECT_FALSE(desk_->dock.has_value());
}

TEST_F(DisplayMode, CommandsReadTheirArgumentsStrictly) {
  lib::Table table;
  display_mode::register_commands(table);
  auto got = ts::command(table, "display_mode_get");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["settings"]["mode"], "window");

  struct Case {
    Json args;
    bool ok;
  };
  // null counts as a field that was not given. An unknown key such as "moode" is refused rather
  // than ignored, and so are numbers of the right type that are out of range, like -3 and 300.
  // Leaving out "prefs" altogether is an error, but an empty object is not.
  const Case cases[] = {
      {{{"prefs", {{"mode", "window"}, {"dim_from", nullptr}}}}, true},
      {{{"prefs", Json::object()}}, true},
      {{{"prefs", {{"moode", "window"}}}}, false},
      {{{"prefs", {{"shift", "yes"}}}}, false},
      {{{"prefs", {{"dim_to", -3}}}}, false},
      {{{"prefs", {{"dim_to", 300}}}}, false},
      {{{"prefs", {{"mode", 3}}}}, false},
      {{{"prefs", "window"}}, false},
      {Json::object(), false},
  };
  for (const auto& c : cases) {
    auto answer = ts::command(table, "display_mode_set", c.args);
    EXPECT_EQ(answer.has_value(), c.ok) << c.args.dump() << " " << (answer ? answer->dump() : answer.error());
    // For a wrong "prefs" the message has to name both the command and the argument. The call with
    // no arguments is left out of this check and only has to fail.
    if (!answer && !c.args.empty()) {
      EXPECT_TRUE(answer.error().find("display_mode_set") != std::string::npos) << answer.error();
      EXPECT_TRUE(answer.error().find("prefs") != std::string::npos) << answer.error();
    }
  }
}

}  // namespace
