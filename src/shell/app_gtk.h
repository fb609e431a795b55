// The windows on GTK and WebKit: the window system the program hands to
// app.h (window_system.h) at its start. Only the program links this; every
// library reaches the windows through app.h.
#pragma once

#include "shell/window_system.h"

namespace app {

// The one GTK window system of the process.
WindowSystem& gtk_window_system();

}  // namespace app
