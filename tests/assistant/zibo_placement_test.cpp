// The companion window's geometry: the layout for its bubble, keeping it on a
// screen, the resize that applies a layout, and the page's move and sample.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "assistant/companion_fake_app.h"
#include "assistant/zibo_placement.h"
#include "common/json.h"
#include "desktop/companion_layout.h"
#include "support/testing.h"

namespace {

using namespace zibo_companion;
using companion_layout::Layout;
using companion_test::FakeApp;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Screen 0,0 1280 x 720 unless a case says otherwise.
TEST(CompanionLayout, character_size_follows_the_screen_height_within_bounds) {
  // The size setting scales in proportion to 160: 120 / 160 x 0.18 x 720 = 97.2, and 200 gives
  // 162. The bounds 96 and 240 come before the screen's own sides, which have the last word: at
  // height 90 the character is first raised to 96, then cut to 90.
  const struct {
    float w, h;
    std::uint16_t size;
    float bird;
  } cases[] = {
      {1280, 720, 160, 129.6f},  // 160 x 0.18 x 720 / 160
      {1280, 720, 120, 97.2f},   //
      {1280, 720, 200, 162.0f},  //
      {1280, 400, 120, 96.0f},   // 54 raised to the least
      {2560, 1600, 200, 240.0f},  // 360 lowered to the most
      {80, 720, 160, 80.0f},     // never wider than the screen
      {1280, 90, 160, 90.0f},    // nor taller
  };
  for (const auto& c : cases) {
    // A closed window is the character alone, a square of side bird, so the wanted bubble height
    // of 140 must not show in its size.
    const Layout l = companion_layout::layout(0, 0, c.w, c.h, c.size, false, 0, 0, 140);
    EXPECT_FLOAT_EQ(l.bird, c.bird) << c.w << "x" << c.h << " size " << c.size;
    EXPECT_FLOAT_EQ(l.width, l.bird);
    EXPECT_FLOAT_EQ(l.height, l.bird);
    EXPECT_FALSE(l.below);
  }
}

// The bubble is W - 16 wide, held between 288 and 360, and from 100 to H - bird - 24 high. Where
// those two heights cross, 100 wins: on a screen 200 high the character is 96, which leaves 80,
// yet the bubble gets 100 and the window, 220 high, is taller than the screen.
TEST(CompanionLayout, bubble_size_is_kept_within_its_bounds_also_when_closed) {
  const struct {
    float w, h, wanted;
    bool open;
    float bubble_w, bubble_h;
  } cases[] = {
      {1280, 720, 140, false, 360, 140},   // W - 16 capped at 360
      {304, 720, 140, true, 288, 140},     // 288 the least
      {330, 720, 140, true, 314, 140},     //
      {1280, 720, 50, true, 360, 100},     // height raised to 100
      {1280, 720, 2000, true, 360, 566.4f},  // at most H - bird - 24
      {1280, 200, 220, true, 360, 100},    // no room at all: 100
  };
  for (const auto& c : cases) {
    const Layout l = companion_layout::layout(0, 0, c.w, c.h, 160, c.open, 0, c.h, c.wanted);
    EXPECT_FLOAT_EQ(l.bubble_width, c.bubble_w) << c.w << " " << c.wanted;
    EXPECT_FLOAT_EQ(l.bubble_height, c.bubble_h) << c.h << " " << c.wanted;
    // On the 304-wide screen this is 288 + 16 = 304, an exact fit; one pixel less is what the
    // resize test further down refuses.
    if (c.open) {
      EXPECT_FLOAT_EQ(l.width, c.bubble_w + 16);
      EXPECT_FLOAT_EQ(l.height, l.bird + c.bubble_h + 24);
    }
  }
}

// The two numbers after the open flag are the anchor: the top left corner of the character on the
// desktop, not of the window. The window's own corner is derived from it, 164 higher when the
// bubble sits above.
TEST(CompanionLayout, bubble_goes_above_with_room_and_below_near_the_top) {
  // Bird 129.6, bubble 140: above needs the anchor 164 below the screen's top.
  const Layout low = companion_layout::layout(0, 0, 1280, 720, 160, true, 500, 500, 140);
  EXPECT_FALSE(low.below);
  EXPECT_FLOAT_EQ(low.y, 500 - 140 - 24);
  EXPECT_FLOAT_EQ(low.bird_top, 164);
  EXPECT_FLOAT_EQ(low.x, 500);
  EXPECT_FLOAT_EQ(low.bird_left, 0);

  const Layout edge = companion_layout::layout(0, 0, 1280, 720, 160, true, 500, 164, 140);
  EXPECT_FALSE(edge.below) << "exactly enough room";
  EXPECT_FLOAT_EQ(edge.y, 0);

  const Layout high = companion_layout::layout(0, 0, 1280, 720, 160, true, 500, 163, 140);
  // At 163 a bubble above would put the window's top at 163 - 164 = -1, so it flips under the
  // character: bird_top becomes 0 and the window starts at the anchor itself.
  EXPECT_TRUE(high.below);
  EXPECT_FLOAT_EQ(high.bird_top, 0);
  EXPECT_FLOAT_EQ(high.y, 163);

  const Layout closed = companion_layout::layout(0, 0, 1280, 720, 160, false, 500, 20, 140);
  EXPECT_FALSE(closed.below) << "below only while open";
  EXPECT_FLOAT_EQ(closed.bird_top, 0);
}

TEST(CompanionLayout, window_is_pulled_onto_the_screen_and_the_character_keeps_its_place) {
  // Near the right edge of a second screen at x 1920: the 376-wide window
  // moves left, the character stays where it was inside it.
  const Layout l = companion_layout::layout(1920, 0, 1280, 720, 160, true, 2950, 400, 140);
  // The window stops at 3200 - 376 = 2824, so bird_left is 2950 - 2824 = 126. The rule is x +
  // bird_left = anchor; without it the character would jump when the bubble opens.
  EXPECT_FLOAT_EQ(l.x, 1920 + 1280 - 376);
  EXPECT_FLOAT_EQ(l.bird_left, 2950 - l.x);
  EXPECT_FLOAT_EQ(l.y, 400 - 164);

  // Too far right for the character even at the edge: it is held inside.
  const Layout far = companion_layout::layout(0, 0, 1280, 720, 160, true, 5000, 600, 140);
  // The window ends up at 1280 - 376 = 904, and 5000 - 904 would draw the character outside it, so
  // bird_left is capped at 376 - 129.6 = 246.4.
  EXPECT_FLOAT_EQ(far.bird_left, far.width - far.bird);

  // Too low: the window's bottom stays on the screen, and the bubble above.
  const Layout low = companion_layout::layout(0, 0, 1280, 720, 160, true, 100, 600, 140);
  // Unshifted, the window would run from 600 - 164 = 436 to 729.6, past 720, so it is raised to
  // 426.4. Being pulled up does not flip the bubble.
  EXPECT_FLOAT_EQ(low.y, 720 - low.height);
  EXPECT_FALSE(low.below);
  const Layout closed = companion_layout::layout(0, 0, 1280, 720, 160, false, 100, 700, 140);
  EXPECT_FLOAT_EQ(closed.y, 720 - closed.height);
  // Left of the screen.
  const Layout left = companion_layout::layout(100, 50, 1280, 720, 160, false, 0, 0, 140);
  // The anchor lies 100 to the left of this screen's origin; a bird_left of -100 would cut the
  // character off, so 0 is the lower limit.
  EXPECT_FLOAT_EQ(left.x, 100);
  EXPECT_FLOAT_EQ(left.y, 50);
  EXPECT_FLOAT_EQ(left.bird_left, 0);
}

TEST(CompanionLayout, json_has_the_field_names_in_order) {
  // An anchor at 100 is less than 164 from the top, so this layout has its bubble below and the
  // flag must come out as true.
  const Json j = companion_layout::to_json(companion_layout::layout(0, 0, 1280, 720, 160, true, 500, 100, 140));
  EXPECT_EQ(testing_support::keys_in_order(j),
            (std::vector<std::string>{"x", "y", "width", "height", "bird", "bird_left", "bird_top", "bubble_width",
                                      "bubble_height", "below"}));
  EXPECT_EQ(j["below"], true);
}

// A window's corner may range from the screen's origin to its far edge less the window's size. For
// a window larger than the screen that range is empty and the origin wins: 2000 on 1280 gives x 0,
// whatever was asked.
TEST(CompanionClamp, keeps_windows_on_the_nearest_screen) {
  const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const struct {
    const char* what;
    std::vector<Rect> screens;
    Point at;
    Size size;
    Point want;
  } cases[] = {
      {"no screens", {}, {500, 500}, {160, 160}, {0, 0}},
      {"inside stays", two, {100, 200}, {160, 160}, {100, 200}},
      {"on the second screen", two, {2000, 100}, {160, 160}, {2000, 100}},
      {"below the first", two, {100, 5000}, {160, 160}, {100, 1080 - 160}},
      {"right of the second", two, {9000, 10}, {160, 160}, {3200 - 160, 10}},
      {"left of the first", two, {-400, -30}, {160, 160}, {0, 0}},
      {"wider than the screen", {{0, 0, 1280, 720}}, {300, 10}, {2000, 100}, {0, 10}},
      // From (1840, 1100) the first screen's corner and the second's are both
      // 80 + 20 away: the first listed wins.
      {"equal distance", {{0, 0, 1760, 1080}, {1920, 0, 1280, 1080}}, {1840, 1100}, {0, 20}, {1760, 1060}},
      {"far away saturates", {{2147483000, 0, 2000, 100}}, {2147483647, 0}, {10, 10},
       {2147483647, 0}},
      {"far corners", {{-2147483647 - 1, -2147483647 - 1, 100, 100}}, {2147483647, 2147483647}, {10, 10},
       {-2147483647 - 1 + 90, -2147483647 - 1 + 90}},
  };
  // The last two rows sit at the ends of the 32-bit range. 2147483000 + 2000 does not fit there,
  // nor does the distance between the far corners, so plain 32-bit sums of edges or distances
  // would overflow and break the choice of place.
  for (const auto& c : cases) EXPECT_EQ(clamp(c.at, c.size, c.screens), c.want) << c.what;
}

class CompanionPlacement : public ::testing::Test {
 protected:
  // Member order matters: home_ reads the path of tmp_ while it is built, so tmp_ has to come
  // first. app_ comes last and is therefore created with the variable already set and destroyed
  // before the other two.
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", tmp_.path().string()};
  FakeApp app_;
};

TEST_F(CompanionPlacement, keep_inside_moves_the_window_to_the_clamped_place) {
  app_.screens.clear();
  const auto moved = keep_inside(app_, kCompanionWindow, Point{300, 300});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (Point{0, 0}));
  EXPECT_EQ(app_.companion().position, (Point{0, 0}));

  // The clamp needs the window's size, so an unreadable size ends the call just as a failed move
  // does.
  app_.failing = {"outer_size"};
  EXPECT_EQ(keep_inside(app_, kCompanionWindow, Point{1, 1}).error(), "지보 창 설정을 적용하지 못했어요.");
  app_.failing = {"move"};
  EXPECT_FALSE(keep_inside(app_, kCompanionWindow, Point{1, 1}));
  EXPECT_TRUE(monitors(app_, kCompanionWindow).empty());
  // A screen exists this time, but the read fails; the caller gets the same empty list as with no
  // screens and cannot tell the two apart.
  app_.failing = {"monitors"};
  app_.screens = {{0, 0, 100, 100}};
  EXPECT_TRUE(monitors(app_, kCompanionWindow).empty()) << "unreadable screens are none";
}

TEST_F(CompanionPlacement, resize_opens_around_the_anchor_in_logical_pixels) {
  // A 2560 x 1440 screen at scale 2 is 1280 x 720 logical; the window at
  // physical (1000, 1000) anchors the character at logical (500, 500).
  app_.scale = 2.0;
  app_.screen_of_window = Rect{0, 0, 2560, 1440};
  app_.companion().position = {1000, 1000};
  ASSERT_TRUE(resize(app_, true, 140));

  const Layout want = companion_layout::layout(0, 0, 1280, 720, 160, true, 500, 500, 140);
  EXPECT_EQ(app_.resident().layout_copy(), want);
  EXPECT_TRUE(app_.resident().bubble_open());
  // The physical size is the logical one times the scale: 376 x 2 = 752, and (129.6 + 140 + 24) x
  // 2 = 587.2, which the cast cuts to 587.
  EXPECT_EQ(app_.companion().size, (Size{752, static_cast<std::int32_t>((want.height) * 2)}));
  // The order is part of the contract: the layout goes out before the bubble flag, so a listener
  // already has the new geometry when the flag arrives.
  ASSERT_EQ(app_.sent.size(), 2u);
  EXPECT_EQ(app_.sent[0].event, "companion-layout");
  EXPECT_EQ(app_.sent[0].label, "");
  EXPECT_EQ(app_.sent[0].payload, companion_layout::to_json(want));
  EXPECT_EQ(app_.sent[1].event, "companion-bubble");
  EXPECT_EQ(app_.sent[1].payload, true);

  // Closing takes the anchor from the stored layout: the character stays.
  ASSERT_TRUE(resize(app_, false, 140));
  // The open window stands at y 500 - 164 = 336 with the character 164 down inside it. Adding the
  // stored bird_left and bird_top gives 500, 500 again; using the window's corner as the anchor
  // would lift the character to 336.
  const Layout closed = app_.resident().layout_copy();
  EXPECT_FLOAT_EQ(closed.x, 500);
  EXPECT_FLOAT_EQ(closed.y, 500);
  EXPECT_FALSE(app_.resident().bubble_open());
}

TEST_F(CompanionPlacement, a_screen_too_small_for_the_bubble_opens_the_main_window) {
  // Opening needs a width of 304, the least bubble of 288 plus 16, and 303 falls one short. The
  // call still answers an error although the main window did open, so success means only that the
  // companion itself was resized.
  app_.screen_of_window = Rect{0, 0, 303, 800};
  auto opened = resize(app_, true, 140);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "지보 창 설정을 적용하지 못했어요.");
  EXPECT_EQ(app_.main_opened, 1);
  EXPECT_TRUE(app_.sent.empty()) << "the companion is left as it was";
  EXPECT_TRUE(resize(app_, false, 140)) << "closing still works";

  // Height has a floor of its own: 399 is refused and 400 accepted, although the window needs just
  // 96 + 140 + 24 = 260. If the main window cannot open either, the error names that failure
  // instead.
  app_.screen_of_window = Rect{0, 0, 1280, 399};
  app_.main_opens = false;
  EXPECT_EQ(resize(app_, true, 140).error(), "큰 화면을 열지 못했어요.");
  app_.screen_of_window = Rect{0, 0, 1280, 400};
  EXPECT_TRUE(resize(app_, true, 140));
}

TEST_F(CompanionPlacement, resize_failures_answer_the_shared_text) {
  // Without a screen there is nothing to lay the window out on, so even closing fails.
  app_.screen_of_window.reset();
  EXPECT_EQ(resize(app_, false, 140).error(), "지보 창 설정을 적용하지 못했어요.");
  app_.screen_of_window = Rect{0, 0, 1920, 1080};
  app_.failing = {"size"};
  EXPECT_FALSE(resize(app_, false, 140));
  // The stored state changes before the events go out and is not rolled back, so bubble_open
  // answers true after this error.
  app_.failing = {"emit"};
  EXPECT_FALSE(resize(app_, true, 140));
  EXPECT_TRUE(app_.resident().bubble_open()) << "what was done before the failure stays";
  app_.failing.clear();
  app_.windows.erase(kCompanionWindow);
  EXPECT_FALSE(resize(app_, false, 140));
}

TEST_F(CompanionPlacement, move_keeps_the_window_on_screen_and_saves_when_asked) {
  auto moved = companion_move(app_, 5000, 100, false);
  ASSERT_TRUE(moved);
  // The answer holds the clamped place, not the one asked for: 5000 becomes 1760.
  EXPECT_EQ(*moved, (Json{{"x", 1920 - 160}, {"y", 100}}));
  EXPECT_FALSE(app_.resident().settings_copy().x.has_value()) << "not saved";
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "zibo-companion.json"));

  ASSERT_TRUE(companion_move(app_, 40, 50, true));
  EXPECT_EQ(app_.resident().settings_copy().x, 40);
  EXPECT_EQ(app_.resident().settings_copy().y, 50);
  // Reading from the disk again shows that the file changed too, not just the copy in memory.
  EXPECT_EQ(read_settings(tmp_.path()).x, 40);
}

TEST_F(CompanionPlacement, a_save_that_fails_leaves_the_window_moved_and_the_memory_changed) {
  const auto blocked = tmp_ / "blocked";
  testing_support::write_file(blocked, "x");
  // A plain file now stands where the settings directory should be, so nothing can be written
  // beneath it. The guard overrides home_ until this test ends.
  EnvGuard home{"ZULTO_VEZAV_HOME", blocked.string()};
  auto moved = companion_move(app_, 70, 80, true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "지보 창 설정을 적용하지 못했어요.");
  EXPECT_EQ(app_.companion().position, (Point{70, 80}));
  EXPECT_EQ(app_.resident().settings_copy().x, 70);
}

TEST_F(CompanionPlacement, the_plain_window_is_moved_by_its_frame_only) {
  Settings plain;
  plain.simple_window = true;
  // The refusal has to come before any move, which is why the position is still 0, 0 afterwards.
  app_.resident().set_settings(plain);
  auto moved = companion_move(app_, 10, 10, true);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "창틀로 지보를 옮겨 주세요.");
  EXPECT_EQ(app_.companion().position, (Point{0, 0}));

  // simple_window is still set, yet the general error comes back: a missing window is noticed
  // before the setting is considered.
  app_.windows.erase(kCompanionWindow);
  EXPECT_EQ(companion_move(app_, 10, 10, false).error(), "지보 창 설정을 적용하지 못했어요.");
}

TEST_F(CompanionPlacement, sample_reports_position_scale_cursor_and_bounds) {
  app_.screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  app_.companion().position = {2000, 30};
  app_.companion().size = {200, 180};
  app_.scale = 1.25;
  app_.cursor = PointF{2010.5, 40.25};
  auto sample = companion_sample(app_);
  ASSERT_TRUE(sample);
  EXPECT_EQ(testing_support::keys_in_order(*sample),
            (std::vector<std::string>{"x", "y", "scale", "cursor", "bounds"}));
  EXPECT_EQ((*sample)["x"], 2000);
  EXPECT_EQ((*sample)["y"], 30);
  EXPECT_EQ((*sample)["scale"], 1.25);
  EXPECT_EQ((*sample)["cursor"], (Json{{"x", 2010.5}, {"y", 40.25}}));
  // These are the limits for the window's top left corner, not the screen's rectangle: 3200 - 200
  // = 3000 and 1024 - 180 = 844. They stay in the units of the position, undivided by the scale of
  // 1.25.
  EXPECT_EQ((*sample)["bounds"], (Json{{"left", 1920}, {"top", 0}, {"right", 1920 + 1080}, {"bottom", 1024 - 180}}));

  // Screens, cursor and scale may each be unreadable without failing the sample: the first two
  // turn into null and the scale into 1.0. The window's size has no such substitute.
  app_.screens.clear();
  app_.cursor.reset();
  app_.scale_readable = false;
  sample = companion_sample(app_);
  ASSERT_TRUE(sample);
  EXPECT_TRUE((*sample)["bounds"].is_null());
  EXPECT_TRUE((*sample)["cursor"].is_null());
  EXPECT_EQ((*sample)["scale"], 1.0);

  app_.failing = {"outer_size"};
  EXPECT_EQ(companion_sample(app_).error(), "지보 창 설정을 적용하지 못했어요.");
}

}  // namespace
