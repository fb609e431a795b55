// How the program shows itself: a full window, a menu-bar item, the mini
// window or a chip; the saved mode and its enactment.
#pragma once

#include "shell/lib.h"

namespace display_mode {

// True unless the saved mode is "window". Nothing is saved yet, so the
// program always starts in its window.
bool starts_without_main();

// Once at start, after the app lock is loaded: enacts the saved mode.
void setup();

// Adds display_mode_get and display_mode_set to the table.
void register_commands(lib::Table& table);

}  // namespace display_mode
