// The mini window: showing and hiding, its tray submenu and badge, snapshots and notices.
//
// The state lives in one process-wide Mini, registered by setup(). It has two
// locks that never nest the wrong way: the feed lock may be held while the
// settings lock is taken, never the reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "desktop/mini_feed.h"
#include "desktop/mini_notice.h"
#include "desktop/mini_snapshot.h"
#include "desktop/mini_settings.h"
#include "shell/app.h"
#include "shell/lib.h"

namespace mini {

// What the wallet watcher and the order notices keep for the small windows.
// Guarded by the feed lock (with_feed).
using Feed = mini_feed::Feed;

// The window system and the neighbours the mini window drives. The program's
// own goes to the shell's windows, the tray, libnotify, the app lock and the
// display modes; tests hand in a double. Window calls may come from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // The window labelled "mini".
  virtual bool exists() = 0;
  // Makes it hidden and unfocused with the settings' title, size, on-top and
  // capture state; its events go to on_window_event.
  virtual bool create(const Settings& s) = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool resize(int logical_width, int logical_height) = 0;
  virtual std::optional<Pos> outer_position() = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() = 0;  // physical
  virtual bool move(Pos physical) = 0;
  virtual std::optional<double> scale_factor() = 0;
  virtual bool set_on_top(bool on) = 0;
  virtual bool set_capture_guard(bool on) = 0;
  virtual std::vector<Rect> monitors() = 0;
  // Sends an event to the mini window's page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual bool standby_exists() = 0;

  // The tray icon "main" (built by the companion); each false when there is none.
  virtual bool tray_made() = 0;
  virtual void set_tray_label(std::string_view id, const std::string& label) = 0;
  virtual void set_tray_checked(std::string_view id, bool checked) = 0;
  // None removes the title.
  virtual void set_tray_title(const std::optional<std::string>& title) = 0;
  virtual void set_tray_tooltip(const std::string& tooltip) = 0;

  // An operating-system notification, fire and forget.
  virtual void notify(const std::string& title, const std::string& body, bool sound) = 0;

  // Neighbours: the app lock, the display modes' mode and tray text, and
  // their refresh of the tray and the standby and lock screens.
  virtual bool app_locked() = 0;
  virtual std::string display_mode() = 0;
  virtual std::string tray_text() = 0;
  virtual void on_snapshot() = 0;
  // The usage mode's "mode" and the keep-awake status, for the snapshot.
  virtual std::string usage_mode() = 0;
  virtual Json awake_status() = 0;
};

// The process-wide state of the mini window.
struct Mini {
  Mini(Settings s, bool saved, std::filesystem::path data_folder, std::unique_ptr<Shell> window_system)
      : settings(std::move(s)),
        settings_saved(saved),
        folder(std::move(data_folder)),
        shell(std::move(window_system)) {}

  std::mutex settings_lock;
  Settings settings;
  std::mutex feed_lock;
  Feed feed;
  std::atomic<bool> settings_saved;
  const std::filesystem::path folder;
  const std::unique_ptr<Shell> shell;
};

// Set once by setup(); null before. Code without a handle (the assistant's
// order notices) reaches the state through it.
extern std::atomic<Mini*> APP;
// Window moves so far; the snap check acts only for the latest.
extern std::atomic<std::uint64_t> MOVE_GEN;

// Once at start: reads the settings, registers the state, starts the wallet
// watcher and shows the window when it was open.
void setup();

// Tests: puts this state in place of any other (no watcher is started).
void install_for_tests(std::unique_ptr<Mini> state);
// Tests: the clock behind now(); none restores the system clock.
void set_clock_for_tests(std::function<std::uint64_t()> clock);

// Unix seconds; 0 when the clock reads before 1970.
std::uint64_t now();

// Runs fn(feed) under the feed lock; fn's result, or none before setup.
template <class Fn>
auto with_feed(Fn&& fn) -> std::optional<decltype(fn(std::declval<Feed&>()))>
  requires(!std::is_void_v<decltype(fn(std::declval<Feed&>()))>)
{
  Mini* m = APP.load();
  if (m == nullptr) return std::nullopt;
  std::lock_guard lock(m->feed_lock);
  return fn(m->feed);
}
template <class Fn>
bool with_feed(Fn&& fn)
  requires(std::is_void_v<decltype(fn(std::declval<Feed&>()))>)
{
  Mini* m = APP.load();
  if (m == nullptr) return false;
  std::lock_guard lock(m->feed_lock);
  fn(m->feed);
  return true;
}

// A copy of the current settings (the defaults before setup).
Settings settings();
// Writes the settings to the file, then takes them as current.
Result<void> store(const Settings& s);

Result<void> show();
Result<void> hide();
bool visible();

// Whether the wallet watcher polls and order notices are queued.
bool watch_wanted();

// The snapshot the small windows, the lock screen and the tray show.
Json snapshot();
void mini_seen();

// The assistant raised an "order" notice: while the usage mode is "shop" and
// watching is wanted, an order event joins the pending ones.
void order_notice();

// After each watcher poll: at most one notice a minute, to the window when it
// shows, else to the operating system when the settings allow.
void deliver();
// The tray's count of unseen notices (title for the "alerts" tray text, tooltip).
void badge(std::uint32_t count);
// The tray tooltip for that count ("세이블윅 · 지보 · 새 소식 3").
std::string tooltip_text(std::uint32_t count, bool english);
// The tray toggle's label and the check marks, from the settings.
void sync_tray();

// The tray's "mini window" submenu, built from the file (it runs before setup).
Result<app::TrayEntry> tray_submenu();
// A chosen "mini-" tray item; unknown ids are ignored.
void on_menu(std::string_view id);

// Posts an OS notification from a thread of its own; failures are ignored.
void os_notify(const std::string& app_id, const std::string& title, const std::string& body, bool sound);

// The window's event handler (installed by the shell's create).
void on_window_event(const app::WindowEvent& event);

// Adds mini_state, mini_show and mini_seen to the table.
void register_commands(lib::Table& table);

}  // namespace mini
