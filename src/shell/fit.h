// The main window's fit to its screen at start: a window larger than the
// screen less a margin is shrunk; one that fits is left as it is.
#pragma once

#include <optional>

namespace fit {

// Logical pixels.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Margins kept free around the main window, and the size it never goes below.
inline constexpr int kMarginWidth = 40;
inline constexpr int kMarginHeight = 90;
inline constexpr int kFloorWidth = 720;
inline constexpr int kFloorHeight = 480;

// For a monitor and a window both measured in physical pixels at `scale`: the
// window's new logical size when it is wider or taller than the cap,
// max(W/s - 40, 720) x max(H/s - 90, 480), and none when it fits (the window
// is never enlarged) or the numbers are unusable.
std::optional<Size> cap_and_size(int monitor_w, int monitor_h, double scale, int win_w, int win_h);

}  // namespace fit
