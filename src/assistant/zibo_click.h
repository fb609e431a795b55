// Clicks outside the character pass through the companion window: while the
// companion is shown, twice a second the window lets the pointer through when
// it is outside the character's upright oval and takes it inside.
//
// GTK may only be touched on its own thread, so each look runs there; what
// waits between looks only watches the click-through switch and sleeps while
// the companion is hidden.
#pragma once

#include <memory>

#include "assistant/zibo_resident.h"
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
// and sets the window's ignore-cursor setting (every look, changed or not; a
// failed read skips it). False when the companion window no longer exists.
bool hit_test_pass(App& app);

// Starts the looks with the app handle and the click-through switch: one
// thread that only waits on the switch, and while it is on a main-loop timer
// that looks twice a second. Both end once a look finds the companion window
// gone. Fails only when the thread cannot be started.
Result<void> start_hit_test(std::shared_ptr<App> app, std::shared_ptr<ClickSwitch> click_switch);

}  // namespace zibo_companion
