/*
 * Runs the companion's small window and the main window on top of the GTK shell. ShellApp
 * implements the App interface by passing window calls through on_gtk, which turns a call from
 * another thread into a posted job and a wait. setup installs that App, attaches the settings and
 * click state, builds and places the companion, and then decides whether the main window opens
 * too. From then on the two event handlers drive everything: they read the shared settings through
 * APP, remember where the companion was moved, and show or hide it depending on whether the main
 * window is active.
 */
#include "assistant/companion_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "assistant/zibo_click.h"
#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_companion_settings.h"
#include "assistant/zibo_notices.h"
#include "assistant/zibo_placement.h"
#include "assistant/zibo_resident.h"
#include "assistant/zibo_tray.h"
#include "desktop/display_mode.h"
#include "desktop/mini.h"
#include "host/paths.h"
#include "shell/app.h"
#include "shell/rt.h"
#include "shell/zibo_companion.h"

namespace zibo_companion {
namespace {

// Runs fn on the GTK thread and answers what it answered: at once on that
// thread, else by waiting for the loop. A loop that ends first answers `dead`.
template <typename Fn>
auto on_gtk(Fn fn, std::invoke_result_t<Fn> dead) -> std::invoke_result_t<Fn> {
  using T = std::invoke_result_t<Fn>;
  // Posting and then waiting on the GTK thread itself would block the loop that has to run the
  // job, so here the call is made directly.
  if (app::on_gtk_thread()) return fn();
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  // The promise is moved into the job, not copied, so the job is its only owner. If the job is
  // discarded without running, the promise is destroyed and the waiting get() wakes with a
  // broken-promise error. A copy kept here would leave the caller waiting forever.
  app::on_main([done = std::move(done), fn = std::move(fn)]() mutable { done->set_value(fn()); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return dead;
  }
}

Result<void> failed() {
  return fail(kApplyFailure);
}

// The pages that can be open; an event for "every window" goes to each.
constexpr const char* kLabels[] = {"main", "mini", "standby", kCompanionLabel};

// The companion's App over the shell's windows.
class ShellApp final : public App {
 public:
  bool on_main_thread() const override { return app::on_gtk_thread(); }

  // Only queues the job: true means it was handed over, not that it has run.
  bool run_on_main(std::function<void()> fn) override {
    app::on_main(std::move(fn));
    return true;
  }

  void later(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The delay and the job are parameters, not captures, because a coroutine keeps its parameters
    // in its own frame, while the captures of this temporary lambda would be gone after the first
    // suspension. The job itself runs on the GTK thread.
    rt::spawn([](std::chrono::milliseconds wait, std::function<void()> job) -> rt::Task<void> {
      co_await rt::sleep(wait);
      app::on_main(std::move(job));
    }(delay, std::move(fn)));
  }

  // An empty label means every page in kLabels. The result is success either way, so a caller
  // can't learn from it whether a page was there to receive the event.
  Result<void> emit(std::string_view label, std::string_view event, const Json& payload) override {
    const std::string name(event);
    if (!label.empty()) {
      app::emit(std::string(label), name, payload);
      return {};
    }
    for (const char* each : kLabels)
      app::emit(each, name, payload);
    return {};
  }

  bool has_window(std::string_view label) override {
    return on_gtk([l = std::string(label)] { return app::has_window(l); }, false);
  }

  // A visibility that can't be read is an error, not false, so callers have to check the result
  // before they use the value.
  Result<bool> is_visible(std::string_view label) override {
    return on_gtk(
        [l = std::string(label)]() -> Result<bool> {
          if (auto visible = app::is_visible(l)) return *visible;
          return fail(kApplyFailure);
        },
        failed_bool());
  }

  Result<void> show(std::string_view label) override { return act(label, app::show_window); }
  Result<void> hide(std::string_view label) override { return act(label, app::hide_window); }
  Result<void> focus(std::string_view label) override { return act(label, app::focus_window); }

  Result<Point> outer_position(std::string_view label) override { return point(label, app::outer_position); }
  Result<Point> inner_position(std::string_view label) override { return point(label, app::inner_position); }
  Result<Size> outer_size(std::string_view label) override { return size(label, app::outer_size); }
  Result<Size> inner_size(std::string_view label) override { return size(label, app::inner_size); }

  // Takes the same unscaled coordinates that window events and monitor rectangles use;
  // set_logical_position is the variant for coordinates already divided by the scale factor.
  Result<void> move_to(std::string_view label, Point place) override {
    return act(label, [place](std::string_view l) {
      return app::move_window(l, app::Point{place.x, place.y});
    });
  }

  Result<void> set_logical_position(std::string_view label, double x, double y) override {
    return act(label, [x, y](std::string_view l) { return app::move_window_logical(l, x, y); });
  }

  Result<void> set_logical_size(std::string_view label, double width, double height) override {
    return act(label, [width, height](std::string_view l) { return app::resize_window(l, width, height); });
  }

  Result<double> scale_factor(std::string_view label) override {
    return on_gtk(
        [l = std::string(label)]() -> Result<double> {
          if (auto scale = app::scale_factor(l)) return *scale;
          return fail(kApplyFailure);
        },
        Result<double>(fail(kApplyFailure)));
  }

  // The label is ignored: the list covers the screens of the whole desktop. An empty list is a
  // success, so callers test for it themselves.
  Result<std::vector<Rect>> monitors(std::string_view) override {
    return on_gtk(
        []() -> Result<std::vector<Rect>> {
          std::vector<Rect> out;
          for (const app::Rect& r : app::monitors())
            out.push_back(Rect{r.x, r.y, r.width, r.height});
          return out;
        },
        Result<std::vector<Rect>>(fail(kApplyFailure)));
  }

  Result<Rect> current_monitor(std::string_view label) override {
    return on_gtk(
        [l = std::string(label)]() -> Result<Rect> {
          if (auto r = app::current_monitor(l)) return Rect{r->x, r->y, r->width, r->height};
          return fail(kApplyFailure);
        },
        Result<Rect>(fail(kApplyFailure)));
  }

  Result<void> set_ignore_cursor(std::string_view label, bool ignore) override {
    return act(label, [ignore](std::string_view l) { return app::set_ignore_cursor(l, ignore); });
  }
  Result<void> set_always_on_top(std::string_view label, bool top) override {
    return act(label, [top](std::string_view l) { return app::set_always_on_top(l, top); });
  }
  Result<void> set_decorations(std::string_view label, bool decorated) override {
    return act(label, [decorated](std::string_view l) { return app::set_decorated(l, decorated); });
  }
  Result<void> set_title(std::string_view label, std::string_view title) override {
    return act(label, [t = std::string(title)](std::string_view l) { return app::set_title(l, t); });
  }

  std::optional<PointF> cursor_position() override {
    return on_gtk(
        []() -> std::optional<PointF> {
          if (auto c = app::cursor_position()) return PointF{c->x, c->y};
          return std::nullopt;
        },
        std::optional<PointF>());
  }

  bool main_active() override { return zibo_companion::main_active(); }
  Result<void> open_main() override { return zibo_companion::open_main(); }

  // The icon exists (its badge and texts can be set before a host shows it);
  // whether the owner can reach the program through it is app::has_tray.
  bool has_tray() override { return app::tray_made(); }

  void tray_badge(bool on) override {
    (void)on_gtk([on] { return app::set_tray_badge(on); }, false);
  }

  // The lambda returns true only because on_gtk needs a value to carry back; a function returning
  // void would not fit its promise or its fallback argument.
  void tray_relabel(std::string_view locale, bool greeting) override {
    (void)on_gtk(
        [l = std::string(locale), greeting] {
          relabel_tray(l);
          check_greeting(greeting);
          return true;
        },
        false);
  }

  std::string title_text(std::string_view locale) override { return std::string(tray_copy(locale, 5)); }

 private:
  static Result<bool> failed_bool() { return fail(kApplyFailure); }

  // Common path of the calls that change a window: `op` gets the label on the GTK thread and
  // reports success as a bool. False and a loop that has ended both become kApplyFailure, so the
  // caller can't tell them apart.
  template <typename Op>
  Result<void> act(std::string_view label, Op op) {
    return on_gtk(
        [l = std::string(label), op]() -> Result<void> {
          if (!op(l)) return fail(kApplyFailure);
          return {};
        },
        failed());
  }

  // Common path of the position reads: an empty answer from the shell becomes kApplyFailure, and a
  // present one is converted to the companion's own Point.
  template <typename Read>
  Result<Point> point(std::string_view label, Read read) {
    return on_gtk(
        [l = std::string(label), read]() -> Result<Point> {
          if (auto p = read(l)) return Point{p->x, p->y};
          return fail(kApplyFailure);
        },
        Result<Point>(fail(kApplyFailure)));
  }

  template <typename Read>
  Result<Size> size(std::string_view label, Read read) {
    return on_gtk(
        [l = std::string(label), read]() -> Result<Size> {
          if (auto s = read(l)) return Size{s->width, s->height};
          return fail(kApplyFailure);
        },
        Result<Size>(fail(kApplyFailure)));
  }
};

// The error-code overload keeps a file system error from throwing; such an error, a missing file
// and a directory of that name all count as no settings file.
bool settings_file_exists() {
  std::error_code ec;
  return std::filesystem::is_regular_file(paths::app_dir() / kSettingsFile, ec);
}

// The companion window's configuration for these settings and style.
app::WindowConfig companion_config(const Settings& settings, const Platform& platform) {
  app::WindowConfig c;
  c.label = kCompanionLabel;
  c.entry = "/companion.html";
  c.title = std::string(tray_copy(settings.locale, 5));
  // The window is square: one setting gives both sides.
  c.width = settings.size;
  c.height = settings.size;
  c.resizable = false;
  // Built hidden and without focus, so that setup can place it before anything is shown and the
  // owner's keyboard input isn't taken away.
  c.visible = false;
  c.transparent = platform.transparent;
  c.decorated = platform.decorated;
  c.always_on_top = platform.top;
  c.focused = false;
  return c;
}

// Without a compositing manager a transparent window shows black where the
// character's surroundings should be clear, which is no window the owner can
// use: it counts as not built, and the plain one is made instead.
Result<void> build_resident(const Settings& settings, const Platform& platform) {
  if (platform.transparent && !app::composited()) return failed();
  if (!app::create_window(companion_config(settings, platform))) return failed();
  return {};
}

// The companion window's own events (on the GTK thread).
void on_companion_event(const app::WindowEvent& event) {
  const auto held = APP.get();
  if (!held) return;
  App& a = *held;
  switch (event.kind) {
    // Keeps the companion on the screens and remembers its place. The place is only put into the
    // resident's settings here; persist is called later, on focus loss or a close request, so a
    // drag doesn't save at every step.
    case app::WindowEvent::Kind::moved: {
      Point place{event.position.x, event.position.y};
      if (auto size = a.outer_size(kCompanionLabel)) {
        const Point clamped = clamp(place, *size, zibo_companion::monitors(a, kCompanionLabel));
        // No move is ordered when the place is already within bounds, which keeps the event caused
        // by a correction from ordering another. Where the platform can't move the window, the
        // clamped place is still the one remembered.
        if (!(clamped == place) && current_platform(settings(a)).movable)
          (void)a.move_to(kCompanionLabel, clamped);
        place = clamped;
      }
      // While the bubble is open the place isn't recorded, so the settings keep the one from
      // before it opened.
      if (!a.resident().bubble_open()) {
        Settings next = settings(a);
        next.x = place.x;
        next.y = place.y;
        a.resident().set_settings(std::move(next));
      }
      return;
    }
    // Losing the focus saves the settings and then, like gaining it, tells the page whether its
    // window is visible. A failed visibility read is sent as false.
    case app::WindowEvent::Kind::focus_lost:
      (void)persist(settings(a));
      [[fallthrough]];
    case app::WindowEvent::Kind::focus_gained: {
      const auto visible = a.is_visible(kCompanionLabel);
      (void)a.emit(kCompanionLabel, "companion-visible", Json(visible && *visible));
      return;
    }
    case app::WindowEvent::Kind::close_requested:
      (void)persist(settings(a));
      // Hiding is right only while the tray icon shows, since the owner can bring the companion
      // back from there. Without it the main window is opened, so the program stays reachable.
      if (app::has_tray())
        (void)hide(a);
      else
        (void)open_main();
      return;
    case app::WindowEvent::Kind::resized:
    case app::WindowEvent::Kind::destroyed:
      return;
  }
}

// The main window's events: the companion keeps out of the owner's way while
// the main window has the focus, and an always-visible one comes back after.
void on_main_event(const app::WindowEvent& event) {
  // Runs before the APP check, so the display mode gets each of these events even when no
  // companion App is set.
  display_mode::on_main_event(event);
  const auto held = APP.get();
  if (!held) return;
  App& a = *held;
  switch (event.kind) {
    case app::WindowEvent::Kind::resized:
    case app::WindowEvent::Kind::focus_gained:
    case app::WindowEvent::Kind::focus_lost:
      // Asks for the present state instead of trusting the event kind: a main window that has the
      // focus but is minimised counts as inactive, and an always-visible companion is then shown.
      if (main_active())
        (void)hide(a);
      else if (settings(a).always_visible)
        (void)show(a, false);
      return;
    // The window is gone, so main_active isn't asked; the always-visible setting alone decides.
    case app::WindowEvent::Kind::destroyed:
      if (settings(a).always_visible)
        (void)show(a, false);
      else
        (void)hide(a);
      return;
    case app::WindowEvent::Kind::moved:
    case app::WindowEvent::Kind::close_requested:
      return;
  }
}

// Shows, un-minimises and focuses the main window, after the companion has
// gone and the badge is cleared.
Result<void> bring_forward() {
  // A companion that can't be hidden stops the whole step, before the badge is cleared. Of the
  // later calls, showing and focusing must succeed, while a failed un-minimise is ignored.
  if (const auto held = APP.get(); held && held->managed()) {
    if (auto hidden = hide(*held); !hidden) return hidden;
  }
  (void)app::set_tray_badge(false);
  if (!app::show_window("main")) return failed();
  (void)app::unminimize_window("main");
  if (!app::focus_window("main")) return failed();
  return {};
}

// Must run on the GTK thread; open_main takes it there. An existing main window is only brought
// forward, so there is never a second one.
Result<void> open_main_here() {
  if (app::has_window("main")) return bring_forward();
  auto config = app::window_config("main");
  if (!config) return failed();
  const auto held = APP.get();
  const bool managed = held && held->managed();
  // Read before the window is created and set only after that succeeds, so the first build in a
  // run sees false and a rebuild after the window was destroyed sees true. Without a managed App
  // it stays false and default settings are used.
  const bool built_before = managed && held->resident().main_built.load();
  const Settings now = managed ? settings(*held) : Settings{};
  config->start_scripts =
      main_start_scripts(built_before, now.resident_start, settings_file_exists(), now.greeting);
  // Made hidden, sized and centred, then shown: the owner never sees it jump.
  config->visible = false;
  if (!app::create_window(*config)) return failed();
  if (managed) held->resident().main_built.store(true);
  app::on_window_events("main", on_main_event);
  const auto screen = app::current_monitor("main");
  const auto scale = app::scale_factor("main");
  // Screen sizes are divided by the scale to get logical units. A 1920 by 1080 screen at the
  // origin with scale 1.5 gives 1280 by 720, so the window becomes 1120 by 720 at x = (1280 -
  // 1120) / 2 = 80 and y = 0. If the screen or scale is unknown, the configured size and place
  // stay.
  if (screen && scale && *scale > 0) {
    const double width = screen->width / *scale;
    const double height = screen->height / *scale;
    const double w = std::min(width, 1120.0);
    const double h = std::min(height, 780.0);
    (void)app::resize_window("main", w, h);
    (void)app::move_window_logical("main", screen->x / *scale + (width - w) / 2,
                                   screen->y / *scale + (height - h) / 2);
  }
  return bring_forward();
}

// The start position: the saved place, else the first screen's bottom-right
// corner, else where the window is.
Result<void> place_companion(App& a, const Settings& s) {
  auto outer = a.outer_position(kCompanionLabel);
  if (!outer) return fail(std::move(outer.error()));
  Point start = *outer;
  const auto screens = zibo_companion::monitors(a, kCompanionLabel);
  if (!screens.empty()) {
    const Rect& first = screens.front();
    // With a first screen of 1920 by 1080 at the origin and a size of 200, the start is x = 1920 -
    // 200 - 24 = 1696 and y = 1080 - 200 - 24 = 856.
    start.x = first.x + first.width - static_cast<std::int32_t>(s.size) - 24;
    start.y = first.y + first.height - static_cast<std::int32_t>(s.size) - 24;
  }
  // Each saved coordinate replaces the default on its own. The result still goes through
  // keep_inside, because a saved place may lie on a screen that is no longer connected.
  if (s.x) start.x = *s.x;
  if (s.y) start.y = *s.y;
  auto placed = keep_inside(a, kCompanionLabel, start);
  if (!placed) return fail(std::move(placed.error()));
  return {};
}

// A resident start keeps the main window closed only while a notification
// host shows the icon. The host takes the icon up some time after it is made,
// so the main window is opened after a short wait unless one has by then.
void open_main_unless_tray_shows() {
  rt::spawn([]() -> rt::Task<void> {
    co_await rt::sleep(tray_wait());
    // The icon is checked on the GTK thread after the wait, not before it, so a host that took the
    // icon up in the meantime is noticed.
    app::on_main([] {
      if (app::has_tray()) {
        // What a window test waits for before it looks at the main window.
        if (std::getenv("SABLEWICK_TEST_SCRIPT") != nullptr)
          std::fprintf(stderr, "sablewick: the tray shows, the main window stays closed\n");
        return;
      }
      std::fprintf(stderr, "트레이 아이콘을 보여 줄 알림 영역이 없어 큰 화면을 엽니다.\n");
      (void)open_main();
    });
  }());
}

}  // namespace

// The wait before the tray check, which the environment can override with whole milliseconds from
// 0 to 600000.
std::chrono::milliseconds tray_wait() {
  const char* text = std::getenv("SABLEWICK_TRAY_WAIT_MS");
  if (text == nullptr || *text == '\0') return kTrayWait;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  // Text left after the number, as in "50x", or no number at all leaves `end` on a character, and
  // the default applies. A number too large for long long is returned as the largest value and
  // fails the upper bound, so errno needn't be checked.
  if (*end != '\0' || ms < 0 || ms > 600'000) return kTrayWait;
  return std::chrono::milliseconds(ms);
}

// Builds the scripts that pass the program's state to the page through browser storage. Each has
// its own try block because storage access can throw in a page.
std::vector<std::string> main_start_scripts(bool built_before, bool resident_start, bool settings_file,
                                            bool greeting) {
  std::vector<std::string> scripts;
  if (built_before || resident_start)
    scripts.emplace_back("try { sessionStorage.setItem('sw-zibo-start-seen','1'); } catch {}");
  // Without a settings file `greeting` is only a default, so the page's own stored value is left
  // alone. With one, the key says "off", so its value is the reverse: greeting true writes '0'.
  if (settings_file) {
    scripts.emplace_back(greeting ? "try { localStorage.setItem('sw-zibo-start-off','0'); } catch {}"
                                  : "try { localStorage.setItem('sw-zibo-start-off','1'); } catch {}");
  }
  return scripts;
}

// Starts the companion, and the order matters: the App must be set and managed before the settings
// are read through it, and the window must exist before the hit test and the placement use it. The
// first required step that fails ends the setup with its error.
Result<void> setup() {
  // An order also joins the mini window's pending events.
  set_notifier([](std::string_view kind) {
    if (kind == "order") mini::order_notice();
    notice_body(kind);
  });
  set_observer(observe_body);
  auto shell = std::make_shared<ShellApp>();
  (void)APP.set(shell);
  const auto held = APP.get();
  App& a = *held;

  Settings loaded = read_settings(paths::app_dir());
  Platform platform = current_platform(loaded);
  auto resident = std::make_shared<Resident>(loaded);
  auto click = std::make_shared<ClickSwitch>();
  a.manage(resident, click);

  if (!build_resident(loaded, platform)) {
    // Memory only: the file keeps what the owner chose, for a machine that can.
    Settings plain = settings(a);
    plain.simple_window = true;
    a.resident().set_settings(plain);
    platform = current_platform(plain);
    std::fprintf(stderr, "투명한 지보 창을 만들 수 없어 일반 작은 창으로 엽니다.\n");
    if (auto again = build_resident(plain, platform); !again) return again;
  }

  if (auto started = start_hit_test(held, click); !started) return started;

  // Read again because the fallback above may have replaced the loaded settings.
  const Settings now = settings(a);
  if (auto placed = place_companion(a, now); !placed) return placed;
  app::on_window_events(kCompanionLabel, on_companion_event);
  app::set_main_opener([] { return open_main(); });

  const bool tray = build_tray(now.locale, now.greeting);
  const bool resident_start = now.resident_start || display_mode::starts_without_main();
  // Three outcomes: without an icon, or in a normal start, the main window opens at once; with an
  // icon made but not yet shown, the decision is postponed; with the icon already showing, the
  // main window stays closed.
  if (!tray || !resident_start) {
    if (auto opened = open_main(); !opened) return opened;
  } else if (!app::has_tray()) {
    open_main_unless_tray_shows();
  }

  // Tests the setting itself, not `resident_start`, so a start without the main window that only
  // the display mode asked for neither greets nor shows the companion here.
  if (now.resident_start && now.greeting) notify("hello");
  if (now.resident_start && now.always_visible) {
    if (auto shown = show(a, false); !shown) return shown;
  }
  return {};
}

Result<void> open_main() {
  return on_gtk([] { return open_main_here(); }, failed());
}

// Active means present, focused and not minimised. An unknown focus counts as unfocused and an
// unknown minimised state as not minimised; a loop that has ended answers false.
bool main_active() {
  return on_gtk(
      [] {
        if (!app::has_window("main")) return false;
        const bool focused = app::is_focused("main").value_or(false);
        const bool minimized = app::is_minimized("main").value_or(false);
        return focused && !minimized;
      },
      false);
}

}  // namespace zibo_companion
