// The assistant's small resident window and the main window it opens: setting
// both up at start, the companion window's own events, and bringing the main
// window forward. Runs on the GTK thread unless said otherwise.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/core.h"

namespace zibo_companion {

// Every failure to make or bring up a window.
inline constexpr const char* kWindowFailure = "지보 창 설정을 적용하지 못했어요.";

// The companion window's label and page.
inline constexpr const char* kCompanionLabel = "zibo-companion";

// How long a resident start waits for a notification host to take up the
// tray icon before it opens the main window anyway: an icon nobody shows is no
// way back into the program.
inline constexpr std::chrono::seconds kTrayWait{4};

// kTrayWait, or SABLEWICK_TRAY_WAIT_MS (0 to 600,000) when it is set: a slow
// session may show its icons later than that.
std::chrono::milliseconds tray_wait();

// Once at start, on the GTK thread: loads the companion's settings, fills the
// app handle, makes the companion window (plain when the transparent one
// cannot be had), starts the click-through pass, places the window, puts the
// tray icon and menu up and opens the main window unless the program starts
// as a resident with a tray the owner can see. An error here ends start-up.
Result<void> setup();

// Shows and focuses the main window, making it again from its configuration
// (with its start-page scripts) when it was closed. Hides the companion and
// clears the tray's badge first. From any thread: the window work runs on the
// GTK thread, and the caller waits for it (never call it from a task that the
// GTK thread waits on).
Result<void> open_main();

// Whether the main window exists, has the keyboard focus and is not
// minimised. From any thread, as open_main.
bool main_active();

// The start-page scripts a newly made main window runs, in order: whether the
// page already greeted in this process (`built_before` or a resident start),
// and the greeting choice of the settings file when there is one.
std::vector<std::string> main_start_scripts(bool built_before, bool resident_start, bool settings_file,
                                            bool greeting);

}  // namespace zibo_companion
