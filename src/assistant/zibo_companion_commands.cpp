/*
 * Shows, hides and resizes the companion window and carries out the commands of its page. Commands
 * reach the running app through with_app or an equal check, which stops them before setup is done;
 * those that open the main window run on the blocking pool. Many of them finish in show or hide,
 * and show itself turns into hide while the main window is active. Changed settings are written to
 * disk before the copy in Resident is replaced, so a failed write leaves the settings in memory as
 * they were.
 */
#include "assistant/zibo_companion_commands.h"

#include <array>
#include <cassert>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "assistant/zibo_notices.h"
#include "assistant/zibo_placement.h"
#include "common/json.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace zibo_companion {
namespace {

constexpr std::array<std::string_view, 6> kMoods = {"joy", "idle", "sleep", "working", "thinking", "surprised"};

bool settings_file_exists() {
  std::error_code ec;
  // The error_code form keeps a failed check from throwing; it then counts as no file.
  return std::filesystem::is_regular_file(paths::app_file(kSettingsFile), ec);
}

// Window requests whose failure changes nothing the owner needs to hear of.
template <class R>
void ignore(R&&) {}

}  // namespace

bool mood(std::string_view kind) {
  for (const auto m : kMoods) {
    if (m == kind) return true;
  }
  return false;
}

// The hold, the generation and the click switch are reset before the window is looked for, so
// hiding a window that does not exist still clears them and succeeds.
Result<void> hide(App& app) {
  Resident& resident = app.resident();
  resident.held.store(false);
  resident.generation.fetch_add(1);
  // With the switch off, the hit-test timer stops at its next look and its thread waits for the
  // switch to come on again.
  app.click_switch()->set(false);
  if (!app.has_window(kCompanionWindow)) return {};
  ignore(app.emit("", "companion-visible", Json(false)));
  if (!app.hide(kCompanionWindow)) return fail(kApplyFailure);
  return {};
}

// With call set, the bubble opens with the "call" message and the window takes the focus; without
// it, the window appears with the bubble closed and no focus request. While the main window is
// active, a call goes there as "companion-chat" instead.
Result<void> show(App& app, bool call) {
  if (app.main_active()) {
    if (call) ignore(app.emit(kMainWindow, "companion-chat", Json(nullptr)));
    return hide(app);
  }
  app.click_switch()->set(true);
  // An earlier look may have left the window letting the pointer through; this makes it take
  // clicks until the next look decides.
  if (app.has_window(kCompanionWindow)) ignore(app.set_ignore_cursor(kCompanionWindow, false));
  if (!app.has_window(kCompanionWindow)) return fail(kApplyFailure);
  if (call) {
    // Stored before "companion-notice" goes out, so a page that answers the event by asking for
    // companion_settings already finds this message.
    app.resident().set_message("call");
    if (auto sized = resize(app, true, kCallHeight); !sized) return sized;
    ignore(app.emit("", "companion-notice", Json("call")));
    app.tray_badge(false);
  } else {
    if (auto sized = resize(app, false, kNoticeHeight); !sized) return sized;
  }
  if (!app.show(kCompanionWindow)) return fail(kApplyFailure);
  if (call) {
    ignore(app.focus(kCompanionWindow));
    expire(app);
  }
  ignore(app.emit("", "companion-visible", Json(true)));
  return {};
}

// Releasing clears the flag before calling expire, the same call show makes after opening the
// bubble. Holding advances the generation, as hide does.
void companion_hold(App& app, bool hold) {
  Resident& resident = app.resident();
  resident.held.store(hold);
  if (hold) {
    resident.generation.fetch_add(1);
  } else {
    expire(app);
  }
}

Result<void> companion_dismiss(App& app, bool today) {
  if (today) {
    // The settings are copied, changed and written back as a whole; keeping this to one thread
    // stops two changes from overwriting each other.
    assert(app.on_main_thread() && "the companion's settings are written on the main thread");
    Settings next = settings(app);
    // The day follows the time zone in the settings: at 20:00 UTC, an owner nine hours ahead is
    // already in the next day, and that day is muted.
    next.muted_day = local_day(now_seconds(), next.timezone);
    // When the write fails, the window also stays as it is, since hide is not reached.
    if (auto written = persist(next); !written) return written;
    app.resident().set_settings(std::move(next));
  }
  return hide(app);
}

// Without a main window the chat opens in the companion's own bubble. Otherwise the main window is
// opened first, and only when that succeeds does it get the chat event and the companion hide; on
// failure the companion stays.
Result<void> companion_click(App& app) {
  if (!app.has_window(kMainWindow)) {
    if (auto sized = resize(app, true, kCallHeight); !sized) return sized;
    return show(app, true);
  }
  if (auto opened = app.open_main(); !opened) return opened;
  ignore(app.emit(kMainWindow, "companion-chat", Json(nullptr)));
  return hide(app);
}

Result<void> companion_signal(App& app, std::string_view kind) {
  if (!mood(kind)) return fail(kApplyFailure);
  if (!app.emit(kCompanionWindow, "companion-state", Json(std::string(kind)))) return fail(kApplyFailure);
  return {};
}

Result<void> companion_bubble(App& app, bool open, std::optional<double> height) {
  const double wanted = height.value_or(kCallHeight);
  // Refuses NaN and infinity before they can reach the window's size.
  if (!std::isfinite(wanted)) return fail(kApplyFailure);
  if (auto sized = resize(app, open, static_cast<float>(wanted)); !sized) return sized;
  // Closing the bubble also hides the window unless the owner keeps the companion always visible.
  if (!open && !settings(app).always_visible) return hide(app);
  return {};
}

// Merges the page's preferences with the program's own fields, saves them, and then brings the
// tray, the window and the pages in line. A failed resize is reported after the new settings are
// already stored.
Result<void> companion_save(App& app, const Settings& value) {
  if (!valid(value)) return fail(kApplyFailure);
  assert(app.on_main_thread() && "the companion's settings are written on the main thread");
  const Settings current = settings(app);
  // The page edits preferences only: the counters and the saved position are
  // the program's, and the first-run note, once seen, stays seen.
  Settings next = value;
  // If the stored note is seen and the page sends false, the result is still true.
  next.notice_seen = value.notice_seen || current.notice_seen;
  next.alert_day = current.alert_day;
  next.alert_count = current.alert_count;
  next.muted_day = current.muted_day;
  next.x = current.x;
  next.y = current.y;
  if (auto written = persist(next); !written) return written;
  app.resident().set_settings(next);

  app.tray_relabel(next.locale, next.greeting);
  if (app.has_window(kCompanionWindow)) {
    ignore(app.set_title(kCompanionWindow, app.title_text(next.locale)));
    ignore(app.set_always_on_top(kCompanionWindow, !next.simple_window));
    ignore(app.set_decorations(kCompanionWindow, next.simple_window));
    if (auto sized = resize(app, false, kNoticeHeight); !sized) return sized;
  }
  ignore(app.emit("", "companion-settings", to_json(next)));
  if (!next.always_visible || app.main_active()) return hide(app);
  return show(app, false);
}

Json companion_settings(App& app) {
  Resident& resident = app.resident();
  // One copy serves both the platform and the settings below, so the two describe the same moment.
  const Settings now = resident.settings_copy();
  Json out = Json::object();
  out["platform"] = to_json(current_platform(now));
  out["settings"] = to_json(now);
  out["shortcuts"] = Json::array({"Alt+Space", "Alt+Shift+Space", "Control+Shift+Space"});
  bool visible = false;
  if (app.has_window(kCompanionWindow)) {
    const auto shown = app.is_visible(kCompanionWindow);
    // A failed visibility query is answered as not visible.
    visible = shown && *shown;
  }
  out["visible"] = visible;
  // Tells the page whether a settings file exists on disk, which the settings in memory do not
  // show.
  out["saved"] = settings_file_exists();
  out["bubble"] = resident.bubble_open();
  out["layout"] = companion_layout::to_json(resident.layout_copy());
  out["message"] = resident.message_copy();
  out["shortcut_active"] = false;
  out["shortcut_notice"] = kShortcutNotice;
  return out;
}

namespace {

// The running app, for a command; none before the companion's setup.
template <class F>
auto with_app(F fn) -> decltype(fn(std::declval<App&>())) {
  const auto app = APP.get();
  // The failure is returned as fn's own result type, so fn has to return a Result.
  if (!app || !app->managed()) return fail(kApplyFailure);
  return fn(*app);
}

// The window work of a task command, off the runtime's I/O threads: the
// window requests wait for the event loop.
rt::Task<Result<void>> on_pool(std::function<Result<void>(App&)> fn) {
  // The app is looked up when the job runs on the pool, not when the command arrives.
  auto job = [fn = std::move(fn)]() { return with_app(fn); };
  co_return co_await rt::blocking(std::move(job));
}

}  // namespace

void register_commands(lib::Table& table) {
  // companion_hold returns nothing and so cannot go through with_app; before setup the command is
  // dropped without an error.
  table.sync("companion_hold", {"hold"}, [](bool hold) {
    const auto app = APP.get();
    if (app && app->managed()) companion_hold(*app, hold);
  });
  table.sync("companion_dismiss", {"today"},
             [](bool today) { return with_app([&](App& app) { return companion_dismiss(app, today); }); });
  table.task("companion_click", {}, []() -> rt::Task<Result<void>> {
    co_return co_await on_pool([](App& app) { return companion_click(app); });
  });
  // This command is not on the companion page's list in command_allowed, so only other windows can
  // send it.
  table.sync("companion_signal", {"kind"}, [](std::string kind) {
    return with_app([&](App& app) { return companion_signal(app, kind); });
  });
  table.sync("companion_bubble", {"open", "height"}, [](bool open, std::optional<double> height) {
    return with_app([&](App& app) { return companion_bubble(app, open, height); });
  });
  // Showing by command is the call form, with bubble and focus.
  table.sync("companion_show", {"visible"}, [](bool visible) {
    return with_app([&](App& app) { return visible ? show(app, true) : hide(app); });
  });
  table.task("companion_open_main", {}, []() -> rt::Task<Result<void>> {
    co_return co_await on_pool([](App& app) { return app.open_main(); });
  });
  // Does the same as companion_open_main, but command_allowed refuses this name to the companion
  // window.
  table.task("mini_open_main", {}, []() -> rt::Task<Result<void>> {
    co_return co_await on_pool([](App& app) { return app.open_main(); });
  });
  table.sync("companion_save", {"value"}, [](Json value) -> Result<void> {
    // Only the record's object form: the list form is a reading of old files.
    auto parsed = value.is_object() ? parse(value) : Result<Settings>(fail(kApplyFailure));
    if (!parsed)
      return fail(lib::invalid_args_text("companion_save", "value", "not the companion's settings record"));
    return with_app([&](App& app) { return companion_save(app, *parsed); });
  });
  // The answer is plain Json rather than a Result, so the check for a running app is written out
  // here.
  table.sync("companion_settings", {}, []() -> Result<Json> {
    const auto app = APP.get();
    if (!app || !app->managed()) return fail(kApplyFailure);
    return companion_settings(*app);
  });
  table.sync("companion_move", {"x", "y", "save"}, [](std::int32_t x, std::int32_t y, bool save) {
    return with_app([&](App& app) { return companion_move(app, x, y, save); });
  });
  table.sync("companion_sample", {}, []() { return with_app([](App& app) { return companion_sample(app); }); });
}

}  // namespace zibo_companion
