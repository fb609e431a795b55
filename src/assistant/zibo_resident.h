// The companion's state shared by the whole process: the app handle, the resident record, the window style and the click-through switch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/zibo_companion_settings.h"
#include "common/core.h"
#include "desktop/companion_layout.h"

namespace zibo_companion {

// The window labels the companion speaks of.
inline constexpr const char* kCompanionWindow = "zibo-companion";
inline constexpr const char* kMainWindow = "main";

// One screen's whole area (not its work area), physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A point or size in physical pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};
// The cursor, physical pixels, fractional.
struct PointF {
  double x = 0;
  double y = 0;
};

// The companion window's style, decided by the setting simple_window alone.
struct Platform {
  bool transparent = true;
  bool decorated = false;
  bool top = true;      // always on top
  bool movable = true;  // the page moves it and the program pulls it back onto a screen
  std::string notice;   // said to the owner when the plain window is in use
  bool operator==(const Platform&) const = default;
};

// The text shown with the plain framed window.
inline constexpr const char* kPlainWindowNotice = "이 환경에서는 일반 작은 창을 사용해요. 창틀로 옮길 수 있어요.";

Platform current_platform(const Settings& settings);
Json to_json(const Platform& platform);

// The companion's shared record. Each mutex is held only for one copy or one
// assignment and never together with another of these.
struct Resident {
  explicit Resident(Settings start) : settings(std::move(start)) {}

  std::mutex layout_lock;
  companion_layout::Layout layout;  // last applied by resize
  std::mutex bubble_lock;
  bool bubble = false;  // the window has its bubble size
  std::mutex settings_lock;
  Settings settings;  // in force
  std::mutex message_lock;
  std::string message;  // kind of the last notice in the bubble, or "call"
  std::atomic<std::uint64_t> generation{0};  // bumped by expiry starts, hides and hold changes
  std::atomic<bool> main_built{false};
  std::atomic<bool> held{false};  // the page holds the companion: notices only badge

  Settings settings_copy();
  void set_settings(Settings next);
  companion_layout::Layout layout_copy();
  bool bubble_open();
  std::string message_copy();
  void set_message(std::string kind);
};

// Wakes the click-through thread: true while the companion is shown.
struct ClickSwitch {
  std::mutex lock;
  std::condition_variable changed;
  bool on = false;
  void set(bool value);
};

// What the companion needs of the running program's windows and tray. The
// window layer implements it over the shell; tests use a fake. Window
// operations answer kApplyFailure (or any text; callers pass kApplyFailure
// on) when the window is missing or the request fails. Apart from
// on_main_thread, run_on_main and later, callers are on the main thread or a
// command task; the implementation hands requests to the event loop as needed.
class App {
 public:
  virtual ~App() = default;

  // --- The state registered by setup (app-managed). Looking either up
  // before it is registered is a programming error.
  void manage(std::shared_ptr<Resident> resident, std::shared_ptr<ClickSwitch> click);
  Resident& resident() const;
  const std::shared_ptr<ClickSwitch>& click_switch() const;
  bool managed() const { return resident_ != nullptr; }

  // --- The event loop.
  virtual bool on_main_thread() const = 0;
  // Queues fn on the main thread without waiting; false when it cannot be queued.
  virtual bool run_on_main(std::function<void()> fn) = 0;
  // Runs fn on the main thread after the delay (the bubble's expiry).
  virtual void later(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // --- Events. An empty label sends to every window.
  virtual Result<void> emit(std::string_view label, std::string_view event, const Json& payload) = 0;

  // --- Windows, by label.
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<Point> outer_position(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<Point> inner_position(std::string_view label) = 0;
  virtual Result<Size> inner_size(std::string_view label) = 0;
  virtual Result<void> move_to(std::string_view label, Point physical) = 0;
  virtual Result<void> set_logical_position(std::string_view label, double x, double y) = 0;
  virtual Result<void> set_logical_size(std::string_view label, double width, double height) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // Every screen in the shell's order.
  virtual Result<std::vector<Rect>> monitors(std::string_view label) = 0;
  // The screen the window is on.
  virtual Result<Rect> current_monitor(std::string_view label) = 0;
  virtual Result<void> set_ignore_cursor(std::string_view label, bool ignore) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool top) = 0;
  virtual Result<void> set_decorations(std::string_view label, bool decorated) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  // Physical pixels; none when unknown.
  virtual std::optional<PointF> cursor_position() = 0;

  // --- The main window.
  // "main" exists, has the keyboard focus and is not minimised.
  virtual bool main_active() = 0;
  // Shows or builds the main window and brings it forward.
  virtual Result<void> open_main() = 0;

  // --- The tray icon "main" (each does nothing without it).
  virtual bool has_tray() = 0;
  // On: the red notice badge (template mode off). Off: the normal picture, template mode on.
  virtual void tray_badge(bool on) = 0;
  // Relabels the menu for the locale and sets the greeting check mark and the tooltip.
  virtual void tray_relabel(std::string_view locale, bool greeting) = 0;
  // Tray text 5 for the locale: the tooltip and the companion window's title.
  virtual std::string title_text(std::string_view locale) = 0;

 private:
  std::shared_ptr<Resident> resident_;
  std::shared_ptr<ClickSwitch> click_;
};

// The running app's handle, stored once by setup; empty before.
class AppHolder {
 public:
  // Stores the handle unless one is stored already; true when this call stored it.
  bool set(std::shared_ptr<App> app);
  // The stored handle, or null.
  std::shared_ptr<App> get() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<App> app_;
};
extern AppHolder APP;

// A copy of the settings in force.
Settings settings(App& app);

}  // namespace zibo_companion
