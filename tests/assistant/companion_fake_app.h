// A stand-in for the running program's windows and tray, for the companion's
// tests: it records every request and answers from fields the test sets.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/zibo_companion_settings.h"
#include "assistant/zibo_resident.h"
#include "common/json.h"

namespace companion_test {

using namespace zibo_companion;

// The optional fields start empty and are filled when the matching setter succeeds, so a test can
// tell a flag that was set to false from one that was not set at all. The outer and inner
// rectangles are separate values: moving or resizing changes the outer one and leaves the inner
// one as the test put it.
struct FakeWindow {
  bool visible = false;
  Point position{};
  Size size{160, 160};
  Point inner_position{};
  Size inner_size{160, 160};
  std::optional<bool> ignore_cursor;
  std::optional<bool> top;
  std::optional<bool> decorated;
  std::string title;
  bool focused = false;
};

// The defaulted equality compares label, event and payload together, so a test can check a whole
// list of sent events in one expectation.
struct Sent {
  std::string label;  // "" for every window
  std::string event;
  Json payload;
  bool operator==(const Sent&) const = default;
};

class FakeApp : public App {
 public:
  // The companion window exists from the start, hidden, at the origin and 160 by 160. The main
  // window has no entry until open_main succeeds or the test adds one.
  explicit FakeApp(Settings settings = {}) {
    manage(std::make_shared<Resident>(std::move(settings)), std::make_shared<ClickSwitch>());
    windows[kCompanionWindow] = FakeWindow{};
  }

  // --- What the test sets.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<Rect> screens{{0, 0, 1920, 1080}};
  std::optional<Rect> screen_of_window = Rect{0, 0, 1920, 1080};  // none: unreadable
  double scale = 1.0;
  bool scale_readable = true;
  std::optional<PointF> cursor;
  bool active_main = false;
  bool tray = true;
  bool main_opens = true;
  bool main_thread = true;
  // When false, run_on_main refuses the function and drops it, so drain will not run it later.
  bool queue_works = true;
  // Names are compared whole, and a getter may have a name apart from its setter: "outer_size"
  // fails the reading and "size" the resizing. "move" covers both move_to and
  // set_logical_position.
  std::vector<std::string> failing;  // operations that fail: "show", "hide", "emit", "move", "size", ...

  // --- What the program did.
  std::vector<Sent> sent;
  std::vector<std::function<void()>> queued;
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> fn;
  };
  std::vector<Timer> timers;
  std::vector<bool> badges;  // true: badge set, false: normal picture
  std::vector<std::pair<std::string, bool>> relabels;
  int main_opened = 0;

  // Runs what was queued for the main thread, including what that queues.
  void drain() {
    while (!queued.empty()) {
      // The function is moved out and erased before it runs, because it may queue more work; the
      // vector could then reallocate under a reference to its front.
      auto fn = std::move(queued.front());
      queued.erase(queued.begin());
      fn();
    }
  }
  // Lets every pending timer go off, in order.
  void fire_timers() {
    // The list is taken out first, so a timer set by a running callback waits for the next call
    // instead of going off in this one. Order here is the order of setting; the delays are
    // recorded but not compared.
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t.fn();
  }
  std::vector<Sent> events(std::string_view name) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.event == name) out.push_back(s);
    return out;
  }
  // Throws std::out_of_range if the test has removed the companion window.
  FakeWindow& companion() { return windows.at(kCompanionWindow); }

  // --- App.
  bool on_main_thread() const override { return main_thread; }
  bool run_on_main(std::function<void()> fn) override {
    if (!queue_works) return false;
    // Nothing runs inline, even while main_thread is true; the work waits until the test calls
    // drain.
    queued.push_back(std::move(fn));
    return true;
  }
  void later(std::chrono::milliseconds delay, std::function<void()> fn) override {
    timers.push_back({delay, std::move(fn)});
  }
  Result<void> emit(std::string_view label, std::string_view event, const Json& payload) override {
    // A failed emit leaves no record, so sent lists just the events that went out.
    if (fails("emit")) return fail(kApplyFailure);
    sent.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  bool has_window(std::string_view label) override { return windows.contains(label); }
  Result<bool> is_visible(std::string_view label) override {
    if (fails("visible")) return fail(kApplyFailure);
    // A missing window is a failure here, not an answer of false.
    auto* w = find(label);
    if (!w) return fail(kApplyFailure);
    return w->visible;
  }
  Result<void> show(std::string_view label) override { return set(label, "show", [](FakeWindow& w) { w.visible = true; }); }
  Result<void> hide(std::string_view label) override { return set(label, "hide", [](FakeWindow& w) { w.visible = false; }); }
  Result<void> focus(std::string_view label) override { return set(label, "focus", [](FakeWindow& w) { w.focused = true; }); }
  Result<Point> outer_position(std::string_view label) override {
    auto* w = find(label);
    if (!w || fails("position")) return fail(kApplyFailure);
    return w->position;
  }
  Result<Size> outer_size(std::string_view label) override {
    auto* w = find(label);
    if (!w || fails("outer_size")) return fail(kApplyFailure);
    return w->size;
  }
  Result<Point> inner_position(std::string_view label) override {
    auto* w = find(label);
    // Unlike the outer position, this has no name in failing; it fails just when the window does
    // not exist.
    if (!w) return fail(kApplyFailure);
    return w->inner_position;
  }
  Result<Size> inner_size(std::string_view label) override {
    auto* w = find(label);
    if (!w) return fail(kApplyFailure);
    return w->inner_size;
  }
  Result<void> move_to(std::string_view label, Point physical) override {
    return set(label, "move", [&](FakeWindow& w) { w.position = physical; });
  }
  Result<void> set_logical_position(std::string_view label, double x, double y) override {
    return set(label, "move", [&](FakeWindow& w) {
      // Logical units become physical ones by the scale, and the cast drops the fraction: at scale
      // 1.5, x = 101 gives 151.5 and is stored as 151.
      w.position = Point{static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
    });
  }
  Result<void> set_logical_size(std::string_view label, double width, double height) override {
    return set(label, "size", [&](FakeWindow& w) {
      w.size = Size{static_cast<std::int32_t>(width * scale), static_cast<std::int32_t>(height * scale)};
    });
  }
  // One scale serves all windows; the label is ignored, so an unknown window gets an answer too.
  Result<double> scale_factor(std::string_view) override {
    if (!scale_readable) return fail(kApplyFailure);
    return scale;
  }
  Result<std::vector<Rect>> monitors(std::string_view) override {
    if (fails("monitors")) return fail(kApplyFailure);
    return screens;
  }
  Result<Rect> current_monitor(std::string_view) override {
    // Empty means the screen cannot be read, which is a different case from an empty screens list:
    // monitors still succeeds with that.
    if (!screen_of_window) return fail(kApplyFailure);
    return *screen_of_window;
  }
  Result<void> set_ignore_cursor(std::string_view label, bool ignore) override {
    return set(label, "ignore", [&](FakeWindow& w) { w.ignore_cursor = ignore; });
  }
  Result<void> set_always_on_top(std::string_view label, bool top) override {
    return set(label, "top", [&](FakeWindow& w) { w.top = top; });
  }
  Result<void> set_decorations(std::string_view label, bool decorated) override {
    return set(label, "decorations", [&](FakeWindow& w) { w.decorated = decorated; });
  }
  Result<void> set_title(std::string_view label, std::string_view title) override {
    return set(label, "title", [&](FakeWindow& w) { w.title = std::string(title); });
  }
  std::optional<PointF> cursor_position() override { return cursor; }
  bool main_active() override { return active_main; }
  Result<void> open_main() override {
    // Counted before the outcome is decided, so attempts that fail are included.
    ++main_opened;
    if (!main_opens) return fail("큰 화면을 열지 못했어요.");
    // Indexing creates the main window if it is missing, so has_window answers true for it
    // afterwards.
    windows[kMainWindow].visible = true;
    return {};
  }
  bool has_tray() override { return tray; }
  void tray_badge(bool on) override {
    // Without a tray the request leaves no trace in badges, whereas tray_relabel records its call
    // either way.
    if (tray) badges.push_back(on);
  }
  void tray_relabel(std::string_view locale, bool greeting) override {
    relabels.emplace_back(std::string(locale), greeting);
  }
  std::string title_text(std::string_view locale) override {
    return locale == "ko" ? "세이블윅 · 지보" : "Sablewick · Zibo";
  }

 private:
  bool fails(std::string_view what) const {
    for (const auto& f : failing)
      if (f == what) return true;
    return false;
  }
  // The map's transparent comparator lets a string_view be looked up without building a string.
  // The pointer stays valid until that window's entry is erased.
  FakeWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  // Shared by the window setters: a missing window or a scripted failure returns before the change
  // runs, so a failed call leaves the window as it was. The change runs before this returns, which
  // is why callers may capture their arguments by reference.
  template <class F>
  Result<void> set(std::string_view label, std::string_view what, F change) {
    auto* w = find(label);
    if (!w || fails(what)) return fail(kApplyFailure);
    change(*w);
    return {};
  }
};

// The process stores one app handle for good (APP is set once), so the tests
// that go through notify and observe_rpc share this one, made fresh by each.
inline std::shared_ptr<FakeApp> shared_app() {
  // A static in an inline function is one object for the whole program, so the test files that
  // include this header share the same app.
  static const auto app = std::make_shared<FakeApp>();
  return app;
}
// Assigns new state into the existing object instead of making another, so a handle stored earlier
// still points at the app the test is using. References into its old windows or lists must not be
// kept across this call.
inline FakeApp& fresh_shared_app() {
  *shared_app() = FakeApp{};
  APP.set(shared_app());
  return *shared_app();
}

}  // namespace companion_test
