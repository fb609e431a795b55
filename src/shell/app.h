// The desktop windows: native GTK windows that show the embedded pages in a
// WebKit view and carry the command bridge between the pages and lib::handle.
//
// Everything here runs on the GTK main thread, except emit() and on_main(),
// which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
struct Call;
}

namespace app {

struct WindowConfig {
  std::string label;  // what the command gate checks
  std::string entry;  // the page path, "/index.html"
  std::string title;
  int width = 0;  // logical pixels; 0 leaves the size to the window system
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;  // the window and its page's background
  bool always_on_top = false;
  bool fullscreen = false;
  bool visible = true;  // shown as soon as it is made
  bool focused = true;  // takes the focus when it is shown
};

// The main window: "main", "/index.html", 1120 x 780, at least 720 x 480.
WindowConfig main_window_config();

// The configuration of each of the four windows: "main", "mini", "standby"
// and "zibo-companion". None for any other label.
std::optional<WindowConfig> window_config(std::string_view label);

// Chooses how the pages draw on this machine. It sets the environment that
// the page processes inherit, so it runs first, before any thread exists.
void choose_drawing();

// Opens the display and sets up the web context (the page scheme, the data
// folder). False when no display can be opened; nothing else is then usable.
bool init();

// Where the pages' calls go (the command gate, then the table). The windows sit
// below the command table, so the program hands it over before the first
// window is made. A call it does not take is answered with the not-found text.
void set_command_handler(std::function<bool(lib::Call&&)> handler);

// Creates a window, and shows it when the configuration says so. A window
// made hidden has no page until it is first shown (present_window): events
// sent to it meanwhile are dropped, as for any page not yet loaded, and its
// page reads what it shows when it loads. False when a window of that label
// exists.
bool create_window(const WindowConfig& config);

// Whether a window of that label exists (shown or hidden).
bool has_window(std::string_view label);

// Shows, un-minimises and focuses a window, making and loading its page the
// first time. False when there is none.
bool present_window(std::string_view label);

// Makes the window from its configuration when there is none, then presents it.
// False when it can be neither made nor presented.
bool open_window(std::string_view label);

// Shrinks the main window to its monitor when it is larger than the monitor
// less a margin (fit::cap_and_size), then centres it there. A window that
// fits, or whose monitor or size cannot be read, is left as it is.
void fit_main_window();

// One entry of the tray icon's menu.
struct TrayItem {
  std::string label;
  std::function<void()> activate;  // on the GTK thread
};

// Puts the program's icon with this menu in the notification area. False when
// no icon could be made. A desktop without a notification area is not a
// failure: the icon waits for one, and that is said once on stderr.
bool show_tray(const std::vector<TrayItem>& items);

// Whether the tray icon was made.
bool has_tray();

// Sends one event to one window's pages.
using Sender = std::function<void(const std::string& event, const Json& payload)>;

// The paths of a file drop as the page gets them: the local files among the
// dropped URIs, in drop order, as text (bytes that are not UTF-8 replaced).
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// Takes a file drop on the main window: records the paths with
// dropbox::remember, then sends "drop-files" {"paths": [...]}, in that order,
// so that the commands that read dropped files accept them once the page hears.
void take_drop(const std::vector<std::string>& uris, const Sender& send);

// Runs the GTK loop until quit().
void run();
void quit();

// Runs fn on the GTK thread, soon. From any thread.
void on_main(std::function<void()> fn);

// A native OK/Cancel question over the main window, asked on the GTK thread;
// blocks the calling thread (never the GTK thread) until the owner answers.
// True only for OK.
bool confirm(std::string_view title, std::string_view message);

// Sends an event to the pages of one window. From any thread.
void emit(const std::string& label, const std::string& event, const Json& payload);

// What closing the main window (or the tray's quit item) does: the window
// stays, the close request is recorded, the main window is brought up (made
// again if it was closed) and its page is told to ask the owner.
void request_close();

// SIGINT and SIGTERM quit from here on (once the caller lets them reach this
// thread) without asking anyone, since at logout, shutdown or a service stop
// nobody is there to answer: the quit guard waits a while for the moving
// calls under way, locks an open wallet and ends the loop, after which the
// caller stops what quitting stops. A second signal ends the program at once.
void quit_on_stop_signals();

// Reads and clears the recorded close request, in one step.
bool take_close_request();

// What a page asks of the system's save dialog ("shell:save_dialog"):
// {title, defaultName, filters: [{name, extensions}]}, each optional.
struct SaveDialogAsk {
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "svg"
  };
  std::string title = "저장";
  std::string name;  // a file name only: a page cannot steer the folder
  std::vector<Filter> filters;
};

// Reads the ask from a call's payload, or answers the shell's argument text
// (as the command table words it) for the first key of the wrong kind. A
// payload that is not an object has no keys, as for every command.
Result<SaveDialogAsk> read_save_dialog_ask(const std::variant<Json, std::vector<std::uint8_t>>& payload);

// The program's quit-flow commands, served by the windows.
void register_commands(lib::Table& table);

}  // namespace app
