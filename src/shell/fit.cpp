/*
 * Shrinks a window in logical pixels to a cap derived from its monitor, each side separately.
 */
#include "shell/fit.h"

#include <algorithm>
#include <cmath>

namespace fit {

std::optional<Size> cap_and_size(int monitor_w, int monitor_h, double scale, int win_w, int win_h) {
  // Written as !(scale > 0) so that a NaN scale is refused too; scale <= 0 would let it through to
  // the divisions.
  if (!(scale > 0) || monitor_w <= 0 || monitor_h <= 0 || win_w <= 0 || win_h <= 0) return std::nullopt;
  const double cap_w = std::max(monitor_w / scale - kMarginWidth, double{kFloorWidth});
  const double cap_h = std::max(monitor_h / scale - kMarginHeight, double{kFloorHeight});
  const double w = win_w / scale;
  const double h = win_h / scale;
  if (w <= cap_w && h <= cap_h) return std::nullopt;
  // Rounded down: a fractional cap must still leave the window inside it.
  return Size{static_cast<int>(std::floor(std::min(w, cap_w))),
              static_cast<int>(std::floor(std::min(h, cap_h)))};
}

}  // namespace fit
