// The desktop windows: native GTK windows that show the embedded pages in a
// WebKit view and carry the command bridge between the pages and lib::handle.
//
// Everything here runs on the GTK main thread, except emit() and on_main(),
// which any thread may call.
#pragma once

#include <functional>
#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace app {

struct WindowConfig {
  std::string label;  // what the command gate checks
  std::string entry;  // the page path, "/index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The main window: "main", "/index.html", 1120 x 780, at least 720 x 480.
WindowConfig main_window_config();

// Opens the display and sets up the web context (the page scheme, the data
// folder). False when no display can be opened; nothing else is then usable.
bool init();

// Creates and shows a window. False when a window of that label exists.
bool create_window(const WindowConfig& config);

// Runs the GTK loop until quit().
void run();
void quit();

// Runs fn on the GTK thread, soon. From any thread.
void on_main(std::function<void()> fn);

// Sends an event to the pages of one window. From any thread.
void emit(const std::string& label, const std::string& event, const Json& payload);

// What closing the main window (or SIGTERM/SIGINT) does: the window stays,
// the close request is recorded and the page is told to ask the owner.
void request_close();

// SIGINT and SIGTERM become close requests from here on (once the caller
// lets them reach this thread).
void close_on_stop_signals();

// Reads and clears the recorded close request, in one step.
bool take_close_request();

// The program's quit-flow commands, served by the windows.
void register_commands(lib::Table& table);

}  // namespace app
