/*
 * Checks which pointer positions a window lets through to whatever lies beneath it. A table of
 * positions and window sizes goes through passes_through and each answer is compared with the
 * expected one; sums that aren't numbers are checked separately.
 */
#include "assistant/zibo_click.h"

#include <limits>

#include <gtest/gtest.h>

namespace zibo_companion {
namespace {

struct PassCase {
  const char* what;
  double cx, cy, wx, wy, w, h;
  bool bubble, simple;
  bool through;
};

// A 100 x 100 window at (1000, 500) unless said otherwise; the oval is
// centred at (1050, 553) with half-axes 46 and 49.
constexpr PassCase kCases[] = {
    {"the centre column at 53 % of the height", 1050, 553, 1000, 500, 100, 100, false, false, false},
    {"the top-left corner", 1001, 501, 1000, 500, 100, 100, false, false, true},
    {"the bottom-right corner", 1099, 599, 1000, 500, 100, 100, false, false, true},
    {"the middle of the bottom edge", 1050, 600, 1000, 500, 100, 100, false, false, false},
    {"on the rim at the right", 1096, 553, 1000, 500, 100, 100, false, false, false},
    {"just past the rim at the right", 1096.5, 553, 1000, 500, 100, 100, false, false, true},
    {"above the oval's top", 1050, 503, 1000, 500, 100, 100, false, false, true},
    {"a corner with the bubble open", 1001, 501, 1000, 500, 100, 100, true, false, false},
    {"a corner of the plain window", 1001, 501, 1000, 500, 100, 100, false, true, false},
    {"a window of zero width", 1000, 500, 1000, 500, 0, 100, false, false, true},
    {"a window of zero height", 1000, 500, 1000, 500, 100, 0, false, false, true},
    {"a tall window's centre", 1080, 1348, 1000, 500, 160, 1600, false, false, false},
};

// On the rim, (46/46)^2 = 1 still counts as inside; half a pixel further, (46.5/46)^2 is about
// 1.02 and passes through. An open bubble or the plain window takes the pointer even in the
// corners.
TEST(ClickThrough, lets_the_pointer_through_only_outside_the_characters_oval) {
  for (const auto& c : kCases)
    EXPECT_EQ(passes_through(c.cx, c.cy, c.wx, c.wy, c.w, c.h, c.bubble, c.simple), c.through) << c.what;
}

// Every ordered comparison with NaN is false, so this pins which way the test must fall: outside,
// with the pointer let through.
TEST(ClickThrough, a_sum_that_is_not_a_number_passes_through) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(passes_through(nan, 553, 1000, 500, 100, 100, false, false));
  EXPECT_TRUE(passes_through(1050, 553, 1000, 500, nan, 100, false, false));
}

}  // namespace
}  // namespace zibo_companion
