// How the program shows itself: in its window, or from the tray without one.
// Only the plain window mode exists so far.
#pragma once

namespace display_mode {

// True unless the saved mode is "window". Nothing is saved yet, so the
// program always starts in its window.
bool starts_without_main();

}  // namespace display_mode
