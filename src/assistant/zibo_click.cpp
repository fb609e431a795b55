#include "assistant/zibo_click.h"

#include <cmath>

namespace zibo_companion {

bool passes_through(double cx, double cy, double wx, double wy, double w, double h, bool bubble,
                    bool simple_window) {
  if (bubble || simple_window) return false;
  const double dx = (cx - wx - 0.5 * w) / (0.46 * w);
  const double dy = (cy - wy - 0.53 * h) / (0.49 * h);
  const double sum = dx * dx + dy * dy;
  // A window without width or height gives no number: nothing there to click.
  return !(sum <= 1.0);
}

bool hit_test_pass() { return false; }

Result<void> start_hit_test(ClickSwitch) { return {}; }

}  // namespace zibo_companion
