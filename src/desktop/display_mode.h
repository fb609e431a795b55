// How the program shows itself: the full window, the mini window, the chip
// (the mini window at its smallest) or only the tray icon; the saved choice in
// "display-mode.json", and putting a choice into effect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/app.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace file_ops {
class Ops;
}

namespace display_mode {

// The owner's display settings, in the file's key order.
struct Settings {
  std::string mode = "window";  // "window", "menubar", "mini", "chip"
  bool hide_dock = true;        // hide the Dock icon in "menubar" (no Dock here)
  std::string tray_text = "alerts";  // "none", "balance", "alerts"
  std::uint8_t dim_from = 22;   // hour the standby screen starts dimming, 0..23
  std::uint8_t dim_to = 7;      // hour it stops
  bool shift = true;            // the standby screen moves a little every minute
  std::string locale = "ko";    // "ko" or "en"

  bool operator==(const Settings&) const = default;
};

// An update as the card and the tray send it: each field optional.
struct Prefs {
  std::optional<std::string> mode;
  std::optional<bool> hide_dock;
  std::optional<std::string> tray_text;
  std::optional<std::uint8_t> dim_from;
  std::optional<std::uint8_t> dim_to;
  std::optional<bool> shift;
  std::optional<std::string> locale;
};

// Reads an update from the command's argument: an object of the seven keys
// (absent or null leaves a field), or the reason it is not one.
std::expected<Prefs, std::string> read_prefs(const Json& value);

inline constexpr const char* kFileName = "display-mode.json";
inline constexpr const char* kChangeFailed = "표시 방식을 바꾸지 못했어요.";
inline constexpr const char* kNoTrayKo = "이 컴퓨터에서는 트레이를 쓸 수 없어 큰 창만 쓸 수 있어요.";
inline constexpr const char* kNoTrayEn = "No tray on this computer — only the full window is available.";

// Whether every field holds one of its accepted values.
bool valid(const Settings& s);

// The file's bytes: one compact object, keys in field order.
std::string file_text(const Settings& s);
// The seven fields as a JSON object, in field order.
Json settings_json(const Settings& s);

// Reads the file's bytes; anything missing, oversized (2 048 bytes or more),
// unparsable or invalid gives the defaults, silently.
Settings parse_settings(std::string_view bytes);
// The file in the app folder, read as above (never fails).
Settings read_settings();
std::filesystem::path settings_path();

// The current settings: memory once the state is registered (tray building or
// setup), the file before.
Settings settings();

// The view the card reads: {"settings", "supports", "standby_open"}.
Json ui(const Settings& s);

// Applies an update: merge, check, write, keep, enact or refresh the tray.
// Answers the new view or one sentence.
Result<Json> set(const Prefs& update);

// Puts a mode into effect; keep_main_closed holds the main window back (at start).
Result<void> enact(const Settings& s, bool keep_main_closed);

// Once at start, after the tray, the mini window and the app lock: enacts the
// saved mode, the main window kept closed unless the mode is "window".
void setup();

// True unless the saved mode (the file, not memory) is "window".
bool starts_without_main();

// Every event of the main window, before its own close handling.
void on_main_event(const app::WindowEvent& event);

// display_mode_get (sync) and display_mode_set (task).
void register_commands(lib::Table& table);

// ---- What the module needs of the desktop and of its neighbours ----
// The shell's windows, tray and events, the mini window and the app lock, as
// one seam: the program uses the real desktop, tests a recording one. Every
// call may come from any thread.
class Desk {
 public:
  virtual ~Desk() = default;
  // Windows by label.
  virtual bool has_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual bool create_window(const app::WindowConfig& config) = 0;
  virtual void on_window_events(std::string_view label, app::WindowEvents handler) = 0;
  virtual bool set_fullscreen(std::string_view label) = 0;
  virtual bool move_window(std::string_view label, app::Point physical) = 0;
  // Keeps the window out of screen captures where the platform can (X11 cannot).
  virtual void protect_from_capture(std::string_view label, bool on) = 0;
  // The monitor holding the main window, else the primary one; none when unreadable.
  virtual std::optional<app::Rect> standby_monitor() = 0;
  // Shows and focuses the main window, making it again if it was closed.
  virtual Result<void> open_main() = 0;
  // The Dock icon; there is none on this platform.
  virtual void set_dock_visible(bool visible) = 0;
  // The tray icon "main": whether it exists, its menu and its text.
  virtual bool has_tray() = 0;
  virtual void set_tray_click_menu(bool on) = 0;
  virtual bool tray_insert(std::size_t position, const app::TrayEntry& entry) = 0;
  virtual bool tray_remove(std::string_view id) = 0;
  virtual bool tray_label(std::string_view id, const std::string& label) = 0;
  virtual bool tray_checked(std::string_view id, bool checked) = 0;
  // The text beside the icon; none removes it.
  virtual bool tray_text(const std::optional<std::string>& text) = 0;
  // Sends an event to one window ("" for every window).
  virtual void emit(const std::string& label, const std::string& event, const Json& payload) = 0;
  // The mini window.
  virtual std::string mini_size() = 0;  // "xs", "s", "m", "l"
  virtual Result<void> mini_set_size(const std::string& size) = 0;
  virtual Result<void> mini_show() = 0;
  virtual void mini_hide() = 0;
  virtual bool mini_capture_guard() = 0;
  // Hands the mini window's unseen count to its badge.
  virtual void mini_badge() = 0;
  virtual Json snapshot() = 0;
  // The app lock.
  virtual bool is_locked() = 0;
  virtual Result<void> lock(std::string_view reason) = 0;
  virtual rt::Task<Result<void>> require_secret_to_lock() = 0;
  // Has every change of the lock run on_snapshot (installed once, at setup).
  virtual void watch_lock() = 0;
  // Runs a task of the runtime on its own (the tray's standby start).
  virtual void spawn(rt::Task<void> task) = 0;
};

// Puts in the file calls of the settings file's writes (nullptr: the system's
// again), so a test can stop the writer at any one of them; answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// The desk in use: the real desktop unless a test put another in.
Desk& desk();
// Tests only: replaces the desk and forgets the registered state (settings
// and tray handle), as in a fresh process.
void use_desk_for_tests(std::shared_ptr<Desk> replacement);

}  // namespace display_mode
