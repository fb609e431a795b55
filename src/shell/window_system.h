// What the windows of app.h need of the window system, as one replaceable
// object: GTK and WebKit in the program (app_gtk.h), which its entry hands
// over before anything else runs. The functions of app.h call the one handed
// over; until then they answer as a machine with no display would: no window,
// no tray, no loop (a step for the GTK thread is dropped, as after the loop's
// end).
//
// This keeps GTK and WebKit out of every program that does not open a window:
// the libraries call app.h only, and only the program links app_gtk. A test
// program that links them starts without loading GTK's tree of libraries.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace app {

// The page's ask for the system's save dialog, read by read_save_dialog_ask.
inline constexpr std::string_view kSaveDialogCommand = "shell:save_dialog";

// Each member is the app.h function of the same name; these answers are the
// no-display ones.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual bool init(const std::filesystem::path& /*webview_folder*/) { return false; }
  virtual void set_command_handler(std::function<bool(lib::Call&&)> /*handler*/) {}

  virtual bool create_window(const WindowConfig& /*config*/) { return false; }
  virtual bool has_window(std::string_view /*label*/) { return false; }
  virtual bool present_window(std::string_view /*label*/) { return false; }
  virtual void fit_main_window() {}

  virtual std::optional<Point> outer_position(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<Size> outer_size(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<Point> inner_position(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<Size> inner_size(std::string_view /*label*/) { return std::nullopt; }
  virtual bool move_window(std::string_view /*label*/, Point /*physical*/) { return false; }
  virtual bool resize_window(std::string_view /*label*/, double /*width*/, double /*height*/) { return false; }
  virtual bool move_window_logical(std::string_view /*label*/, double /*x*/, double /*y*/) { return false; }
  virtual std::vector<Rect> monitors() { return {}; }
  virtual std::optional<Rect> current_monitor(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<double> scale_factor(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<Rect> primary_monitor() { return std::nullopt; }
  virtual std::optional<Cursor> cursor_position() { return std::nullopt; }
  virtual std::optional<bool> is_visible(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<bool> is_focused(std::string_view /*label*/) { return std::nullopt; }
  virtual std::optional<bool> is_minimized(std::string_view /*label*/) { return std::nullopt; }
  virtual bool show_window(std::string_view /*label*/) { return false; }
  virtual bool hide_window(std::string_view /*label*/) { return false; }
  virtual bool unminimize_window(std::string_view /*label*/) { return false; }
  virtual bool focus_window(std::string_view /*label*/) { return false; }
  virtual bool set_title(std::string_view /*label*/, const std::string& /*title*/) { return false; }
  virtual bool set_always_on_top(std::string_view /*label*/, bool /*on*/) { return false; }
  virtual bool set_decorated(std::string_view /*label*/, bool /*on*/) { return false; }
  virtual bool set_fullscreen(std::string_view /*label*/, bool /*on*/) { return false; }
  virtual bool destroy_window(std::string_view /*label*/) { return false; }
  virtual bool set_ignore_cursor(std::string_view /*label*/, bool /*ignore*/) { return false; }
  virtual bool composited() { return false; }
  // The urgency hint of a made window ("window_attention"); false when there is none.
  virtual bool set_attention(std::string_view /*label*/, bool /*urgent*/) { return false; }
  virtual void on_window_events(std::string_view /*label*/, WindowEvents /*handler*/) {}

  virtual bool show_tray(const TraySpec& /*spec*/) { return false; }
  virtual bool tray_made() { return false; }
  virtual bool has_tray() { return false; }
  virtual bool set_tray_label(std::string_view /*id*/, const std::string& /*label*/) { return false; }
  virtual bool set_tray_checked(std::string_view /*id*/, bool /*checked*/) { return false; }
  virtual bool set_tray_title(const std::string& /*title*/) { return false; }
  virtual bool set_tray_text(const std::string& /*text*/) { return false; }
  virtual bool insert_tray_entry(std::size_t /*position*/, const TrayEntry& /*entry*/) { return false; }
  virtual bool remove_tray_entry(std::string_view /*id*/) { return false; }
  virtual bool set_tray_badge(bool /*on*/) { return false; }
  virtual bool tray_badge() { return false; }

  virtual void run() {}
  virtual void quit() {}
  // Without a loop nothing would ever run the step: it goes at once, so a
  // thread waiting on its answer hears that instead of waiting for ever.
  virtual void on_main(std::function<void()> /*fn*/) {}
  virtual bool on_gtk_thread() { return false; }
  virtual void repeat(std::chrono::milliseconds /*interval*/, std::function<bool()> /*fn*/) {}
  // No window will ever paint: the step goes at once.
  virtual void after_main_painted(std::function<void()> fn, std::chrono::milliseconds /*at_most*/) { fn(); }
  virtual bool confirm(std::string_view /*title*/, std::string_view /*message*/) { return false; }
  virtual void emit(const std::string& /*label*/, const std::string& /*event*/, const Json& /*payload*/) {}
  virtual void quit_on_stop_signals(std::function<rt::Task<std::string>()> /*quit_steps*/) {}
};

// From here on the functions of app.h go to `system`, which must outlive
// every call; answers the one they went to before. The program calls it
// once, first thing, before any other thread exists.
WindowSystem& use_window_system(WindowSystem& system);

// Records a close request without acting on it, for take_close_request: the
// window system's own reason to have the owner asked again (a main page that
// died while its quit was under way).
void mark_close_requested();

}  // namespace app
