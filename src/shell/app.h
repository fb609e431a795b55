// The desktop windows: native GTK windows that show the embedded pages in a
// WebKit view and carry the command bridge between the pages and lib::handle.
//
// Everything here runs on the GTK main thread, except emit() and on_main(),
// which any thread may call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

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
  // Scripts every load of the window's page runs before its own, in order.
  std::vector<std::string> start_scripts;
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
// folder). `webview_folder` holds the web context's data and the tray's icon
// files. False when no display can be opened; nothing else is then usable.
bool init(const std::filesystem::path& webview_folder);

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

// ---- Window state and geometry (the companion window's needs) ----
// Positions and sizes in physical pixels (GTK's logical ones times the
// monitor's scale), as the companion's settings keep them. Each reader answers
// nothing when the window is missing or not yet on screen.
struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Where the window's frame, and its content, stands and how large it is. A
// window without a frame has the same outer and inner box.
std::optional<Point> outer_position(std::string_view label);
std::optional<Size> outer_size(std::string_view label);
std::optional<Point> inner_position(std::string_view label);
std::optional<Size> inner_size(std::string_view label);

// Moves the window's frame to a physical position.
bool move_window(std::string_view label, Point physical);
// Sets the content's size and the frame's position in logical pixels.
bool resize_window(std::string_view label, double width, double height);
bool move_window_logical(std::string_view label, double x, double y);

// The screens in the display's order, whole areas; empty when unreadable.
std::vector<Rect> monitors();
// The screen the window is on and its scale factor.
std::optional<Rect> current_monitor(std::string_view label);
std::optional<double> scale_factor(std::string_view label);

// The pointer on the desktop, physical pixels; none when it cannot be read.
struct Cursor {
  double x = 0;
  double y = 0;
};
std::optional<Cursor> cursor_position();

// Whether the window is mapped, has the keyboard focus, is minimised.
std::optional<bool> is_visible(std::string_view label);
std::optional<bool> is_focused(std::string_view label);
std::optional<bool> is_minimized(std::string_view label);

// Shows a window (making its page the first time) without presenting or
// focusing it; hides it; un-minimises it; gives it the focus.
bool show_window(std::string_view label);
bool hide_window(std::string_view label);
bool unminimize_window(std::string_view label);
bool focus_window(std::string_view label);

// Style changes on a made window.
bool set_title(std::string_view label, const std::string& title);
bool set_always_on_top(std::string_view label, bool on);
bool set_decorated(std::string_view label, bool on);
// Fills the window's monitor with it, or gives it its size back.
bool set_fullscreen(std::string_view label, bool on);
// Closes a window at once, without a close request. False when there is none.
bool destroy_window(std::string_view label);
// Keeping a window out of screen captures: X11 gives any client every
// window's pixels, so this is never supported here and always answers false.
bool content_protection_supported();
bool set_content_protection(std::string_view label, bool on);
// The display's primary monitor, whole area in physical pixels.
std::optional<Rect> primary_monitor();

// Lets the pointer through the whole window to what lies beneath (an empty
// input shape on X11), or gives the window its input back.
bool set_ignore_cursor(std::string_view label, bool ignore);

// Whether a compositing manager runs, without which a transparent window
// shows black where it should be clear.
bool composited();

// ---- Window events ----
// What happens to a window, for the code that owns it. Handlers run on the GTK
// thread. A window with a handler is not closed by a close request: its
// handler decides (the main window's close stays with request_close).
struct WindowEvent {
  enum class Kind { moved, resized, focus_gained, focus_lost, close_requested, destroyed };
  Kind kind = Kind::moved;
  Point position;  // moved: the new frame position, physical
};
using WindowEvents = std::function<void(const WindowEvent&)>;
// Kept by label, so that a window made again under it gets the same handler.
void on_window_events(std::string_view label, WindowEvents handler);

// ---- The tray icon ----
// One menu entry. Items and check items are chosen by id; a submenu holds its
// own entries.
struct TrayEntry {
  enum class Kind { item, check, submenu, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool checked = false;
  std::vector<TrayEntry> entries;  // submenu only
  bool enabled = true;             // a disabled item only shows its text
};

struct TraySpec {
  std::string title;  // the icon's title, which the panels show as its name
  std::vector<std::uint8_t> picture;  // RGBA rows, `picture_side` square
  int picture_side = 0;
  std::vector<std::uint8_t> badge;  // the attention picture, RGBA rows
  int badge_side = 0;
  std::vector<TrayEntry> menu;
  // The item a middle click on the icon chooses (the panels send no left click).
  std::string middle_click;
  std::function<void(const std::string& id)> chosen;  // on the GTK thread
  // Told each time a notification host takes up or drops the icon.
  std::function<void(bool connected)> connection;
};

// Makes the program's icon with its menu. False when no icon could be made.
// A made icon is seen only once a notification host takes it up: until then
// has_tray() is false.
bool show_tray(const TraySpec& spec);

// Whether the tray icon was made.
bool tray_made();

// Whether the tray icon is made and a notification host shows it now: the
// only case in which the owner can reach the program through it.
bool has_tray();

// Changes on the made icon; false when there is none or no such entry.
bool set_tray_label(std::string_view id, const std::string& label);
bool set_tray_checked(std::string_view id, bool checked);
bool set_tray_title(const std::string& title);
// The short text the panels show beside the icon (the indicator's label);
// the empty text removes it.
bool set_tray_text(const std::string& text);
// Puts one entry (with an id, so it can be taken out again) into the top menu
// at `position` (the end when past it), or takes the entry of that id out.
bool insert_tray_entry(std::size_t position, const TrayEntry& entry);
bool remove_tray_entry(std::string_view id);
// The badge: the attention picture in place of the icon, or the icon again.
bool set_tray_badge(bool on);
// Whether the icon shows its badge now.
bool tray_badge();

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

// Whether the caller is the GTK thread (the one that ran init()).
bool on_gtk_thread();

// Runs fn on the GTK thread every `interval` (the first time one interval
// from now) until it answers false. Call on the GTK thread.
void repeat(std::chrono::milliseconds interval, std::function<bool()> fn);

// Runs fn on the GTK thread once the main window has drawn its loaded page for
// the first time, or `at_most` from now when it has not by then (no main
// window opens at a resident start); at once when it already has, or when
// there are no windows. Call on the GTK thread.
void after_main_painted(std::function<void()> fn, std::chrono::milliseconds at_most);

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

// How request_close brings the main window up: the companion's opener once it
// is set (it also hides the companion and clears the tray's badge), until then
// open_window("main").
void set_main_opener(std::function<Result<void>()> open);
// Shows and focuses the main window that way; one sentence when it cannot.
// From any thread (the opener runs on the GTK thread).
Result<void> open_main();

// SIGINT and SIGTERM quit from here on (once the caller lets them reach this
// thread) without asking anyone, since at logout, shutdown or a service stop
// nobody is there to answer: the quit guard waits a while for the moving
// calls under way, locks an open wallet and ends the loop, after which the
// caller stops what quitting stops. A second signal ends the program at once.
// `quit_steps` is that wait and lock; it answers the line to log.
void quit_on_stop_signals(std::function<rt::Task<std::string>()> quit_steps);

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
