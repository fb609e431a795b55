// A window system for the mini window's tests: one window, a few monitors and
// a tray, all in memory, recording what the mini window asked of them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "desktop/mini.h"

namespace mini_testing {

// Answers the mini window's shell calls from plain public fields: a test sets fields to choose the
// conditions, lets the mini window run, then reads what the calls left behind. install builds the
// shell, hands its ownership to a new mini::Mini and returns a reference for the test to use.
// Events and notices are appended under one mutex, while the other fields are used without it.
// Setting fail_create or fail_hide makes that call refuse before it changes anything.
struct Notification {
  std::string title;
  std::string body;
  bool sound = false;
};

struct FakeShell final : mini::Shell {
  std::mutex mutex;
  // The window.
  bool made = false;
  bool shown = false;
  bool fail_create = false;
  bool fail_hide = false;
  mini::Settings made_with;
  int logical_w = 0;
  int logical_h = 0;
  // With no value, scale_factor reports none while outer_size still works and counts it as 1.0.
  std::optional<double> scale = 1.0;
  mini::Pos at;
  bool on_top = false;
  bool capture = false;
  std::vector<mini::Rect> screens = {{0, 0, 1920, 1080}};
  bool standby = false;
  std::vector<std::pair<std::string, Json>> events;
  // The tray.
  bool tray = true;
  std::map<std::string, std::string> labels;
  std::map<std::string, bool> checks;
  // Starts as a marker text, so a title cleared to none can be told from one that was not set.
  std::optional<std::string> title = "untouched";
  std::string tooltip;
  std::vector<Notification> notices;
  // Also hands each notice on (to the real notification path, say).
  std::function<void(const std::string&, const std::string&, bool)> also_notify;
  // Neighbours.
  bool locked = false;
  std::string mode = "window";
  std::string tray_text_value = "alerts";
  int snapshots_asked = 0;

  bool exists() override { return made; }
  // A new window is not shown by this; shown changes in show and hide.
  bool create(const mini::Settings& s) override {
    if (fail_create) return false;
    made = true;
    made_with = s;
    on_top = s.on_top;
    capture = s.capture_guard;
    return true;
  }
  std::optional<bool> is_visible() override { return made && shown; }
  // Assigns made to shown and returns it, so showing before create fails and leaves the window
  // hidden.
  bool show() override { return shown = made; }
  bool hide() override {
    if (fail_hide) return false;
    shown = false;
    return true;
  }
  bool resize(int w, int h) override {
    logical_w = w;
    logical_h = h;
    return true;
  }
  std::optional<mini::Pos> outer_position() override { return at; }
  // Physical pixels, cut toward zero: 301 logical at scale 1.25 is 376.25 and gives 376.
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    const double f = scale.value_or(1.0);
    return std::pair{static_cast<std::int32_t>(logical_w * f), static_cast<std::int32_t>(logical_h * f)};
  }
  bool move(mini::Pos p) override {
    at = p;
    return true;
  }
  std::optional<double> scale_factor() override { return scale; }
  // The comma stores the flag and then returns true for success, so switching off also answers
  // true.
  bool set_on_top(bool on) override { return on_top = on, true; }
  bool set_capture_guard(bool on) override { return capture = on, true; }
  std::vector<mini::Rect> monitors() override { return screens; }
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  bool standby_exists() override { return standby; }
  bool tray_made() override { return tray; }
  void set_tray_label(std::string_view id, const std::string& label) override { labels[std::string(id)] = label; }
  void set_tray_checked(std::string_view id, bool checked) override { checks[std::string(id)] = checked; }
  void set_tray_title(const std::optional<std::string>& t) override { title = t; }
  void set_tray_tooltip(const std::string& t) override { tooltip = t; }
  void notify(const std::string& t, const std::string& body, bool sound) override {
    std::lock_guard lock(mutex);
    notices.push_back({t, body, sound});
    // Runs with the mutex held, so the callback must not call notify, emit or event_names on this
    // shell: the mutex is not recursive.
    if (also_notify) also_notify(t, body, sound);
  }
  bool app_locked() override { return locked; }
  std::string display_mode() override { return mode; }
  std::string tray_text() override { return tray_text_value; }
  void on_snapshot() override { ++snapshots_asked; }
  std::string usage = "";
  std::string usage_mode() override { return usage; }
  Json awake_status() override { return Json{{"holding", false}, {"note", ""}}; }

  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
};

// Puts a fresh mini window state over `folder` in place; answers its shell.
inline FakeShell& install(const std::filesystem::path& folder, bool saved = false,
                          mini::Settings s = mini::Settings{}) {
  auto shell = std::make_unique<FakeShell>();
  // Taken before the pointer is moved away; the object keeps its address, so the reference holds
  // for as long as the shell lives.
  FakeShell& ref = *shell;
  mini::install_for_tests(std::make_unique<mini::Mini>(std::move(s), saved, folder, std::move(shell)));
  return ref;
}

}  // namespace mini_testing
