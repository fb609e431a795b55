#include "desktop/standby.h"

#include "common/json.h"
#include "desktop/display_mode.h"
#include "desktop/display_tray.h"

namespace display_mode {

rt::Task<Result<void>> checked_standby_open() {
  auto secret = co_await desk().require_secret_to_lock();
  if (!secret) co_return secret;
  // The lock writes its file, and the window calls wait on the GTK thread.
  auto job = [] { return open_standby(); };
  co_return co_await rt::blocking(std::move(job));
}

rt::Task<Result<void>> standby_open() {
  co_return co_await checked_standby_open();
}

Result<void> open_standby() {
  Desk& d = desk();
  // A lock that did not reach its file would be gone after a restart, and the
  // screen would have promised more than it holds: say so, keep the lock in
  // memory, and open nothing.
  if (auto locked = d.lock("standby"); !locked) return locked;
  if (d.has_window(kStandbyLabel)) {
    (void)d.focus_window(kStandbyLabel);
    return {};
  }
  const Settings s = settings();
  app::WindowConfig config;
  config.label = kStandbyLabel;
  config.entry = "/standby.html";
  config.title = s.locale == "en" ? "Sablewick standby" : "세이블윅 대기화면";
  config.resizable = false;
  config.decorated = false;
  config.visible = false;
  config.focused = true;
  if (!d.create_window(config)) return fail(kChangeFailed);
  d.protect_from_capture(kStandbyLabel, d.mini_capture_guard());
  if (const auto monitor = d.standby_monitor()) (void)d.move_window(kStandbyLabel, app::Point{monitor->x, monitor->y});
  d.on_window_events(kStandbyLabel, [](const app::WindowEvent& event) {
    if (event.kind != app::WindowEvent::Kind::close_requested) return;
    // Not from inside the window's own close signal: the window goes away.
    desk().spawn([]() -> rt::Task<void> {
      auto job = [] { return exit_standby(); };
      (void)co_await rt::blocking(std::move(job));
    }());
  });
  (void)d.set_fullscreen(kStandbyLabel);
  if (!d.show_window(kStandbyLabel)) return fail(kChangeFailed);
  (void)d.focus_window(kStandbyLabel);
  on_snapshot();
  return {};
}

Result<void> exit_standby() {
  Desk& d = desk();
  if (d.has_window(kStandbyLabel)) d.destroy_window(kStandbyLabel);
  return enact(settings(), false);
}

Json standby_state() {
  const Settings s = settings();
  Json shown = Json::object();
  shown["dim_from"] = s.dim_from;
  shown["dim_to"] = s.dim_to;
  shown["shift"] = s.shift;
  shown["locale"] = s.locale;
  Json out = Json::object();
  out["snapshot"] = desk().snapshot();
  out["settings"] = std::move(shown);
  return out;
}

void register_standby_commands(lib::Table& table) {
  table.task("standby_open", {}, []() -> rt::Task<Result<void>> { co_return co_await standby_open(); });
  table.task("standby_exit", {}, []() -> rt::Task<Result<void>> {
    auto job = [] { return exit_standby(); };
    co_return co_await rt::blocking(std::move(job));
  });
  table.sync("standby_state", {}, [] { return standby_state(); });
}

}  // namespace display_mode
