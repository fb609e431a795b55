/*
 * Checks how the mini window's settings are read, stored, changed and shown to the page, and the
 * arithmetic that places the window on the monitors. The reading tests write mini-window.json into
 * a temporary folder and compare the whole Settings value, so one wrong field is enough to fail.
 * The mini_set tests first install a fake shell on such a folder, then compare the answer with the
 * settings in memory and in the file. The placement tests pass plain numbers to clamp,
 * snap_to_edges and trunc_i32 and need neither folder nor shell.
 */
#include "desktop/mini_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "desktop/mini_fake_shell.h"
#include "support/testing.h"

namespace mini_settings_test {

using mini::Pos;
using mini::Rect;
using mini::Settings;
using testing_support::TempDir;

// The exact bytes expected for default settings: this key order, no spaces, and null for a place
// never set. Adding or reordering a stored field means changing this text too.
constexpr const char* kDefaultsText =
    R"({"size":"m","on_top":true,"mask":true,"capture_guard":true,"sound":false,"os_notify":true,)"
    R"("need":1,"tz":0,"locale":"ko","open":false,"x":null,"y":null,"snap":true})";

// Replaces the settings file with the text and reads it back through the real reader; since the
// old content is overwritten, one folder serves a whole table of texts.
static Settings read_text(const TempDir& dir, const std::string& text) {
  testing_support::write_file(dir / "mini-window.json", text);
  return mini::read_settings(dir.path());
}

TEST(MiniSettings, DamagedOrOutOfRangeFilesGiveEveryDefault) {
  TempDir dir;
  // Each file also sets size "l", so a reader that kept the good fields is caught.
  const std::vector<std::string> bad = {
      R"({"size":"l","extra":1})",
      R"({"size":"l","need":0})",
      R"({"size":"l","need":13})",
      R"({"size":"l","tz":841})",
      R"({"size":"l","tz":-841})",
      R"({"size":"l","locale":"fr"})",
      R"({"size":"xl","mask":false})",
      R"({"size":"l","mask":"no"})",
      R"({"size":"l","need":1.0})",
      R"({"size":"l","x":2147483648})",
      R"({"size":"l","size":"s"})",
      R"({"size":"l")",
      R"({"size":"l"} x)",
      R"("l")",
      R"(["l",true,true,true,false,true,1,0,"ko",false,null,null,true,"more"])",
  };
  // The numbers sit one step outside their ranges: need 0 and 13, tz 841 either way, x one above
  // the 32-bit maximum. need 1.0 fails for being written as a fraction, and the list has 14 values
  // for 13 fields.
  for (const auto& text : bad) EXPECT_EQ(read_text(dir, text), Settings{}) << text;
  // A valid file padded to the limit.
  std::string padded = R"({"size":"l"})";
  // Trailing spaces are valid JSON, so only the length can refuse this text: 2048 bytes are too
  // many, while the next test reads 2047.
  padded.resize(2048, ' ');
  EXPECT_EQ(read_text(dir, padded), Settings{});
}

TEST(MiniSettings, MissingFieldsTakeTheirDefaults) {
  TempDir dir;
  EXPECT_EQ(mini::read_settings(dir.path()), Settings{});  // no file at all
  Settings only_size;
  only_size.size = "l";
  EXPECT_EQ(read_text(dir, R"({"size":"l"})"), only_size);
  std::string just_under = R"( {"size":"l"} )";
  // One byte below the refused length. The blank in front and the newlines behind must not matter.
  just_under.resize(2047, '\n');
  EXPECT_EQ(read_text(dir, just_under), only_size);
  // The list form, trailing values left out.
  Settings listed;
  // List values are taken by position, in the key order of the stored file: the first is size, the
  // second on_top.
  listed.size = "s";
  listed.on_top = false;
  EXPECT_EQ(read_text(dir, R"(["s",false])"), listed);
  Settings placed;
  // Negative coordinates are valid, since a monitor may lie left of the main one; -840 is the
  // lowest tz accepted.
  placed.x = -1280;
  placed.y = 40;
  placed.tz = -840;
  EXPECT_EQ(read_text(dir, R"({"x":-1280,"y":40,"tz":-840})"), placed);
}

TEST(MiniSettings, PersistWritesTheCompactFileOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(mini::persist(dir.path(), Settings{}));
  EXPECT_EQ(testing_support::read_file(dir / "mini-window.json"), kDefaultsText);
  // The mask keeps only the permission bits; 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(testing_support::mode_of(dir / "mini-window.json") & 0777, 0600u);

  // The fields set here all differ from their defaults, so one lost in writing or in reading
  // breaks the comparison below. need 12 is the top of its range.
  Settings s;
  s.size = "xs";
  s.mask = false;
  s.need = 12;
  s.tz = 540;
  s.locale = "en";
  s.open = true;
  s.x = 1700;
  s.y = -5;
  s.snap = false;
  ASSERT_TRUE(mini::persist(dir.path(), s));
  EXPECT_EQ(mini::read_settings(dir.path()), s);
}

TEST(MiniSettings, PersistIntoAFolderThatCannotBeMadeFails) {
  TempDir dir;
  // A plain file takes the folder's name, which makes the write fail even for root, whom
  // permission bits would not stop.
  testing_support::write_file(dir / "blocker", "a file where the folder should be");
  const auto written = mini::persist(dir / "blocker", Settings{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "미니 창 설정을 적용하지 못했어요.");
}

TEST(MiniSettings, PageViewKeepsItsKeyOrder) {
  const Json view = mini::ui_settings(Settings{});
  // The page gets no tz, open, x or y: those are stored but left out of this view. The two keys at
  // the end are not settings but tell the page what the system can do.
  EXPECT_EQ(testing_support::keys_in_order(view),
            (std::vector<std::string>{"size", "on_top", "snap", "mask", "capture_guard", "sound", "os_notify", "need",
                                      "locale", "os_notify_supported", "capture_guard_supported"}));
  EXPECT_EQ(view["os_notify_supported"], true);
  EXPECT_EQ(view["capture_guard_supported"], false);
}

TEST(MiniSettings, PrefsReadObjectsAndTenValueLists) {
  auto p = mini::read_prefs(Json::parse(R"({"size":"s","need":null,"tz":-60})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, "s");
  // A null counts as not given, the same as a missing key, so that setting will be left as it is.
  EXPECT_FALSE(p->need);
  EXPECT_EQ(p->tz, -60);
  // Each position counts even when null: the second is on_top, the fifth sound, the seventh need
  // and the ninth locale.
  auto listed = mini::read_prefs(Json::parse(R"([null,false,null,null,true,null,3,null,"en",null])"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->on_top, false);
  EXPECT_EQ(listed->sound, true);
  EXPECT_EQ(listed->need, 3);
  EXPECT_EQ(listed->locale, "en");
  // The place and the open flag cannot be set through preferences. A short list is refused here,
  // unlike in the settings file, where trailing values may be left out.
  for (const char* bad : {R"({"open":true})", R"({"x":1})", R"({"need":256})", R"({"mask":1})", R"([1,2])", "3"})
    EXPECT_FALSE(mini::read_prefs(Json::parse(bad))) << bad;
}

// ---- mini_set ----

class MiniSet : public ::testing::Test {
 protected:
  TempDir dir;
  // Initialised from dir, so dir has to stay declared above it: members are built in the order of
  // their declaration.
  mini_testing::FakeShell& shell = mini_testing::install(dir.path(), true);
};

TEST_F(MiniSet, LocalesAreStoredAsEnOrKo) {
  // An unsupported language is stored as "ko" instead of being refused, whereas a settings file
  // that says "fr" is dropped whole. The one-letter and empty strings try the comparison on input
  // shorter than "en".
  for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"en-GB", "en"}, {"en", "en"}, {"de", "ko"}, {"e", "ko"}, {"", "ko"}, {"fr", "ko"}}) {
    mini::Prefs p;
    p.locale = given;
    auto answer = mini::mini_set(p);
    ASSERT_TRUE(answer) << given;
    EXPECT_EQ((*answer)["settings"]["locale"], stored) << given;
    EXPECT_EQ(mini::read_settings(dir.path()).locale, stored) << given;
  }
}

TEST_F(MiniSet, AnInvalidValueChangesNothing) {
  mini::Prefs first;
  first.sound = true;
  ASSERT_TRUE(mini::mini_set(first));
  const std::string before = testing_support::read_file(dir / "mini-window.json");
  // The plus turns each lambda into a plain function pointer; without it the three would have
  // different types and could not share one braced list.
  for (auto change : {+[](mini::Prefs& p) { p.tz = 900; }, +[](mini::Prefs& p) { p.need = 0; },
                      +[](mini::Prefs& p) { p.size = "xl"; }}) {
    mini::Prefs p;
    // A valid change rides along with the invalid one. That the mask is still on at the end shows
    // a request is applied whole or not at all.
    p.mask = false;
    change(p);
    const auto answer = mini::mini_set(p);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "미니 창 설정을 적용하지 못했어요.");
  }
  EXPECT_EQ(testing_support::read_file(dir / "mini-window.json"), before);
  EXPECT_TRUE(mini::settings().mask);
}

TEST_F(MiniSet, AFailedStoreKeepsTheSettingsInMemory) {
  testing_support::write_file(dir / "blocker", "a file where the data folder should be");
  // From here on the data folder is a path occupied by a file, so each attempt to store fails.
  auto& blocked = mini_testing::install(dir / "blocker", true);
  const auto shown = mini::show();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "미니 창 설정을 적용하지 못했어요.");
  EXPECT_FALSE(blocked.shown);  // nothing shown when the store failed
  mini::Prefs p;
  p.size = "l";
  const auto answer = mini::mini_set(p);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "미니 창 설정을 적용하지 못했어요.");
  // Neither the open flag from show() nor size "l" may remain: memory must not run ahead of a file
  // that was not written.
  EXPECT_EQ(mini::settings(), Settings{});
}

TEST_F(MiniSet, WhileLockedAmountsAndCaptureCannotBeUncovered) {
  shell.locked = true;
  // The two plain flags are the state before the request; the optionals are the request itself,
  // where an empty one means the setting is not mentioned.
  struct Case {
    bool mask_before, guard_before;
    std::optional<bool> mask, guard, sound;
    bool refused;
  };
  const std::vector<Case> cases = {
      {true, true, false, {}, {}, true},     // unmask
      {true, true, {}, false, {}, true},     // unguard
      {true, true, true, {}, {}, false},     // mask stays on
      {true, true, {}, {}, true, false},     // another setting
      {false, false, {}, false, {}, false},  // guard already off
      {false, true, true, {}, {}, false},    // masking again is allowed
  };
  for (const auto& c : cases) {
    Settings s;
    s.mask = c.mask_before;
    s.capture_guard = c.guard_before;
    // store() sets the starting state without the lock check that mini_set makes, so rows with the
    // mask or guard already off can be set up while locked.
    ASSERT_TRUE(mini::store(s));
    shell.checks.clear();
    mini::Prefs p;
    p.mask = c.mask;
    p.capture_guard = c.guard;
    p.sound = c.sound;
    const auto answer = mini::mini_set(p);
    EXPECT_EQ(!answer, c.refused);
    if (c.refused) {
      EXPECT_EQ(answer.error(), "지갑이 잠긴 동안에는 금액 가리기·캡처 보호를 끌 수 없어요.");
      EXPECT_EQ(mini::settings(), s);
      EXPECT_EQ(mini::read_settings(dir.path()), s);
    }
  }
}

TEST_F(MiniSet, ASizeChangeResizesTheWindowAndKeepsItInside) {
  ASSERT_TRUE(mini::show());
  shell.at = {1900, 1000};  // dragged to the corner at "m"
  mini::Prefs p;
  p.size = "l";
  p.on_top = false;
  ASSERT_TRUE(mini::mini_set(p));
  EXPECT_EQ(shell.logical_w, 360);
  EXPECT_EQ(shell.logical_h, 260);
  // At (1900, 1000) the larger window would hang over the screen's edges, so it moves back to
  // (1560, 820), the last place where 360 by 260 fits in 1920 by 1080.
  EXPECT_EQ(shell.at, (Pos{1920 - 360, 1080 - 260}));
  EXPECT_FALSE(shell.on_top);
  EXPECT_EQ(shell.event_names().back(), "mini-snapshot");
}

// ---- Placement ----

TEST(MiniPlacement, ClampGoesToTheNearestAllowedArea) {
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  struct Case {
    const char* what;
    std::vector<Rect> monitors;
    Pos in;
    int w, h;
    Pos out;
  };
  // The window's corner may go from a monitor's own corner up to its size less the window's.
  // Between the two areas, x 1800 is 180 from 1620 but 120 from 1920 and goes right; 1770 is 150
  // from both. In the last row the distance in x is 4294966647, more than 32 signed bits hold.
  const std::vector<Case> cases = {
      {"no monitor keeps the point", {}, {-5000, 99999}, 300, 140, {-5000, 99999}},
      {"inside stays", two, {100, 100}, 300, 140, {100, 100}},
      {"past the right edge", two, {5000, 100}, 300, 140, {1920 + 2560 - 300, 100}},
      {"above and left", two, {-50, -70}, 300, 140, {0, 0}},
      {"wider than its monitor sits at its left edge", {{0, 0, 200, 1080}}, {50, 10}, 300, 140, {0, 10}},
      // Between the monitors' allowed areas: the first allows x up to 1620, the second starts at 1920.
      {"nearer the second area", two, {1800, 10}, 300, 140, {1920, 10}},
      {"nearer the first area", two, {1700, 10}, 300, 140, {1620, 10}},
      {"a tie goes to the first listed", two, {1770, 10}, 300, 140, {1620, 10}},
      {"far coordinates do not overflow", {{2147483000, 0, 600, 600}}, {-2147483647, 2147483647}, 100, 100,
       {2147483000, 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(mini::clamp(c.in, c.w, c.h, c.monitors), c.out) << c.what;
}

TEST(MiniPlacement, SnapToEdgesByScale) {
  const std::vector<Rect> one = {{0, 0, 1920, 1080}};
  // The window is 600 by 280 in these calls, and leaving out the monitors means the single one
  // above.
  auto snap2 = [&](Pos p, std::vector<Rect> mons = {}) {
    // Scale 2: threshold 48, margin 16.
    return mini::snap_to_edges(p, 600, 280, mons.empty() ? one : mons, mini::trunc_i32(24 * 2.0),
                               mini::trunc_i32(8 * 2.0));
  };
  // The target is the margin, 16, and not the edge itself: 40 is 24 away from it, within the
  // threshold of 48.
  EXPECT_EQ(snap2({40, 500}), (Pos{16, 500}));
  EXPECT_EQ(snap2({70, 500}), (Pos{70, 500}));                   // 54 from the target
  // The axes snap independently. x is 1280, 24 short of the right target 1304, and y is 4 past the
  // top target 16.
  EXPECT_EQ(snap2({1920 - 600 - 40, 20}), (Pos{1920 - 616, 16}));  // right and top
  // y is 720 + 20 = 740, and the bottom target is 784: 44 away, just within reach.
  EXPECT_EQ(snap2({500, 1080 - 280 - 60}), (Pos{500, 1080 - 296}));
  // A monitor narrow enough that both edges are in reach: the left wins.
  EXPECT_EQ(snap2({20, 500}, {{0, 0, 700, 1080}}), (Pos{16, 500}));
  // With two monitors the window's centre picks the monitor.
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  // The centre is at 1930 + 300 = 2230, on the second monitor, whose left target is 1920 + 16.
  EXPECT_EQ(snap2({1930, 300}, two), (Pos{1936, 300}));
  // The window reaches 10 pixels into the second monitor, but its centre at 1630 is on the first,
  // so it snaps to that one's right target, 1304.
  EXPECT_EQ(snap2({1330, 300}, two), (Pos{1304, 300}));
  EXPECT_EQ(mini::snap_to_edges({5, 5}, 10, 10, {}, 24, 8), (Pos{5, 5}));
}

TEST(MiniPlacement, TruncationSaturates) {
  EXPECT_EQ(mini::trunc_i32(47.9), 47);
  EXPECT_EQ(mini::trunc_i32(-3.7), -3);
  // Converting a double outside the int range, or NaN, is undefined in C++, so the function has to
  // settle these results itself.
  EXPECT_EQ(mini::trunc_i32(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so the literal would take
  // a wider type before the minus applies.
  EXPECT_EQ(mini::trunc_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(mini::trunc_i32(std::nan("")), 0);
}

}  // namespace mini_settings_test
