// The companion window's layout on one monitor.
#include "desktop/companion_layout.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using companion_layout::Layout;
using companion_layout::Monitor;

// Each want lists x, y, width, height, bird, bird_left, bird_top, bubble_width, bubble_height and
// below.
TEST(CompanionLayout, Cases) {
  struct Case {
    const char* what;
    Monitor m;
    std::uint16_t size;
    bool bubble;
    double cx, cy, wanted;
    Layout want;
  };
  const Monitor mac{0, 0, 1440, 900};
  // A size of 160 gives a bird of 162, 18 % of the height 900. Open, the window is 360 + 16 = 376
  // wide and 162 + 150 + 24 = 336 high. At cx 1200 it would pass the right edge, so x becomes 1440
  // - 376 = 1064 and bird_left 136, which keeps the bird at 1200. A wanted height of 5000 is cut
  // to 900 - 162 - 24 = 714.
  const Case cases[] = {
      {"closed at 18 %", mac, 160, false, 1200, 700, 150, {1200, 700, 162, 162, 162, 0, 0, 360, 150, false}},
      {"small size raised to 96", mac, 80, false, 1200, 700, 150, {1200, 700, 96, 96, 96, 0, 0, 360, 150, false}},
      {"large size lowered to 240", mac, 320, false, 1200, 700, 150, {1200, 660, 240, 240, 240, 0, 0, 360, 150, false}},
      {"open above, pushed left", mac, 160, true, 1200, 700, 150, {1064, 526, 376, 336, 162, 136, 174, 360, 150, false}},
      {"open below near the top", mac, 160, true, 500, 100, 150, {500, 100, 376, 336, 162, 0, 0, 360, 150, true}},
      {"wanted raised to 100", mac, 160, true, 500, 700, 20, {500, 576, 376, 286, 162, 0, 124, 360, 100, false}},
      {"wanted lowered to the room", mac, 160, true, 500, 700, 5000, {500, 0, 376, 900, 162, 0, 0, 360, 714, true}},
      {"narrow monitor", {0, 0, 300, 900}, 160, true, 100, 700, 150, {0, 526, 304, 336, 162, 100, 174, 288, 150, false}},
      {"second monitor", {1440, 0, 1440, 900}, 160, true, 2700, 700, 150, {2504, 526, 376, 336, 162, 196, 174, 360, 150, false}},
      {"second monitor, left of it", {1440, 0, 1440, 900}, 160, false, 100, 50, 150, {1440, 50, 162, 162, 162, 0, 0, 360, 150, false}},
  };
  for (const auto& c : cases) {
    const Layout got = companion_layout::layout(c.m, c.size, c.bubble, c.cx, c.cy, c.wanted);
    EXPECT_EQ(got, c.want) << c.what << ": " << companion_layout::to_json(got).dump();
  }
}

// NaN fails every ordered comparison, so a plain clamp lets it through. The test asks for finite
// results and does not fix their values.
TEST(CompanionLayout, NonFiniteInputsGiveFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Layout got = companion_layout::layout(Monitor{nan, 0, inf, nan}, 160, true, nan, inf, nan);
  for (double v : {got.x, got.y, got.width, got.height, got.bird, got.bird_left, got.bird_top, got.bubble_width,
                   got.bubble_height})
    EXPECT_TRUE(std::isfinite(v));
}

// The order is part of the check: keys sorted by name would put "below" first.
TEST(CompanionLayout, JsonKeysInOrder) {
  const Json j = companion_layout::to_json(companion_layout::layout(Monitor{0, 0, 1440, 900}, 160, true, 500, 100, 150));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "width", "height", "bird", "bird_left", "bird_top",
                                            "bubble_width", "bubble_height", "below"}));
  // With the bird at y 100 there is no room above for 150 + 24, so the bubble goes below.
  EXPECT_EQ(j["below"], true);
}

}  // namespace
