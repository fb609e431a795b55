// The companion window's size and place for its character and bubble.
#pragma once

#include <cstdint>

#include "common/core.h"

namespace companion_layout {

// A monitor's area in logical pixels.
struct Monitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The companion window's geometry in logical pixels: the window, the
// character square inside it and the speech bubble (sized even while closed).
struct Layout {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double bird = 0;
  double bird_left = 0;
  double bird_top = 0;
  double bubble_width = 0;
  double bubble_height = 0;
  bool below = false;  // the bubble is open and sits under the character

  bool operator==(const Layout&) const = default;
};

// The field names as keys, in field order.
Json to_json(const Layout& layout);

// Lays the window out on monitor `m` for the companion's size setting (160
// makes the character 18 % of the monitor's height), with the bubble open or
// closed, keeping the character's top-left corner at (cx, cy) where the
// monitor allows, and a bubble of the wanted height within bounds. A pure
// function; numbers that are not finite count as 0.
Layout layout(const Monitor& m, std::uint16_t size, bool bubble, double cx, double cy, double wanted);

// The same with the monitor given as x, y, width, height.
inline Layout layout(double x, double y, double w, double h, std::uint16_t size, bool bubble, double cx, double cy,
                     double wanted) {
  return layout(Monitor{x, y, w, h}, size, bubble, cx, cy, wanted);
}

}  // namespace companion_layout
