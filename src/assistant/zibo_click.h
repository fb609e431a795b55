// Clicks outside the character pass through the companion window: while the
// companion is shown, twice a second the window lets the pointer through when
// it is outside the character's upright oval and takes it inside.
//
// GTK may only be touched on its own thread, so each look runs there; what
// waits between looks only watches the click-through switch and sleeps while
// the companion is hidden.
#pragma once

#include <functional>

#include "common/core.h"

namespace zibo_companion {

// Whether the pointer at (cx, cy) goes through a window whose content stands
// at (wx, wy) with size w x h (physical pixels): outside the oval centred at
// half the width and 53 % of the height, with half-axes of 46 % of the width
// and 49 % of the height (its rim counts as inside), or when the sum cannot be
// worked out. Never while the bubble is open or on the plain window.
bool passes_through(double cx, double cy, double wx, double wy, double w, double h, bool bubble,
                    bool simple_window);

// One look on the GTK thread: reads the pointer and the window's box, decides
// and sets the window's ignore-cursor setting (every look, changed or not).
// False when the companion window no longer exists, which ends the looks.
bool hit_test_pass();

// The click-through switch as the looks see it: `wait_on` blocks until the
// companion is shown; `pause` waits up to half a second while it stays shown
// (a change ends the wait early). Both run off the GTK thread.
struct ClickSwitch {
  std::function<void()> wait_on;
  std::function<void()> pause;
};

// Starts the looks: one waiting thread, each look handed to the GTK thread.
// It ends once a look finds the companion window gone.
Result<void> start_hit_test(ClickSwitch click_switch);

}  // namespace zibo_companion
