// The assistant's small resident window: the tray icon, the companion window
// kept hidden for now, and the main window it opens. Runs on the GTK thread.
#pragma once

#include "common/core.h"

namespace zibo_companion {

// Every failure to make or bring up a window.
inline constexpr const char* kWindowFailure = "지보 창 설정을 적용하지 못했어요.";

// Once at start: makes the companion window (hidden), puts the tray icon with
// its menu up (a desktop without a notification area is no failure), and
// opens the main window. An error here ends start-up.
Result<void> setup();

// Shows and focuses the main window, making it again from its configuration
// when it was closed.
Result<void> open_main();

}  // namespace zibo_companion
