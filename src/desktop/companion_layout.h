// The companion window's size and place for its character and bubble.
#pragma once

#include <cstdint>

#include "common/core.h"

namespace companion_layout {

// The companion window's geometry in logical pixels: the window, the
// character square inside it and the speech bubble (sized even while closed).
struct Layout {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float bird = 0;
  float bird_left = 0;
  float bird_top = 0;
  float bubble_width = 0;
  float bubble_height = 0;
  bool below = false;  // the bubble is open and sits under the character

  bool operator==(const Layout&) const = default;
};

// The field names as keys, in field order.
Json to_json(const Layout& layout);

// Lays the window out on a screen (x, y, W, H, logical pixels) for a character
// of size class `size` (120, 160 or 200) whose top-left corner should stay at
// the anchor (ax, ay), with the bubble open or closed and a wanted bubble
// height. The window is kept on the screen. Callers pass finite numbers.
Layout layout(float x, float y, float w, float h, std::uint16_t size, bool open, float ax, float ay,
              float bubble_height);

}  // namespace companion_layout
