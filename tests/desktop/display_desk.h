// A recording desk for the display modes: windows, the tray menu, the mini
// window and the app lock as plain values the tests set and read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/display_mode.h"
#include "shell/rt.h"

namespace display_test {

// The defaults describe a hidden window that nothing has touched. A test can add one by naming it
// in FakeDesk::windows, with no call to create_window.
struct FakeWindow {
  app::WindowConfig config;
  bool visible = false;
  bool fullscreen = false;
  // Whether fullscreen was already on at the last change from hidden to visible; it lets a test
  // check the order of set_fullscreen and show_window.
  bool fullscreen_before_shown = false;
  int focused = 0;
  std::optional<app::Point> moved;
  bool capture_protected = false;
};

// One call of emit, kept whole. An empty label is stored as it came, and tests read such events
// with events_to("").
struct Sent {
  std::string label;
  std::string event;
  Json payload;
};

// Stands in for the real desk behind display_mode. A test sets the result and switch members
// first, runs the code, then reads the counters and maps. Optionals without a value mean the call
// was never made, which differs from a call with false.
class FakeDesk final : public display_mode::Desk {
 public:
  // std::less<> lets find and contains take a string_view without building a string.
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::map<std::string, app::WindowEvents, std::less<>> handlers;
  // Makes create_window refuse; show_fails does the same for show_window, even for a window that
  // exists.
  bool create_fails = false;
  bool show_fails = false;
  std::optional<app::Rect> monitor = app::Rect{1920, 0, 2560, 1440};
  Result<void> open_main_result = {};
  int main_opened = 0;
  std::optional<bool> dock;
  bool tray = true;
  std::optional<bool> click_menu;
  // The top menu by id and label, and every check mark set.
  std::vector<std::pair<std::string, std::string>> menu;
  std::map<std::string, bool> checks;
  // The inner optional is the value handed to tray_text: empty there means the text was taken
  // away.
  std::optional<std::optional<std::string>> text;  // none: never set
  std::vector<Sent> sent;
  std::string size = "m";
  std::vector<std::string> sizes_saved;
  Result<void> mini_set_result = {};
  Result<void> mini_show_result = {};
  int mini_shown = 0;
  int mini_hidden = 0;
  bool capture_guard = false;
  int badges = 0;
  Json snap = Json::object();
  bool locked = false;
  std::vector<std::string> lock_reasons;
  Result<void> lock_result = {};
  Result<void> secret = {};
  bool watching_lock = false;

  bool has_window(std::string_view label) override { return windows.contains(label); }
  void hide_window(std::string_view label) override {
    if (auto it = windows.find(label); it != windows.end()) it->second.visible = false;
  }
  // A window that is already visible keeps its earlier fullscreen_before_shown, so a second call
  // does not overwrite what the first one recorded.
  bool show_window(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end() || show_fails) return false;
    if (!it->second.visible) it->second.fullscreen_before_shown = it->second.fullscreen;
    it->second.visible = true;
    return true;
  }
  // Counts the call for a hidden window too; focusing does not make it visible.
  bool focus_window(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    ++it->second.focused;
    return true;
  }
  // Leaves the entry in handlers, so a test can still call the handler of a window that is gone.
  void destroy_window(std::string_view label) override {
    if (auto it = windows.find(label); it != windows.end()) windows.erase(it);
  }
  // A label already in use is refused and the existing window stays as it was. A window whose
  // config says visible starts visible and does not pass through show_window, so
  // fullscreen_before_shown stays false for it.
  bool create_window(const app::WindowConfig& config) override {
    if (create_fails || windows.contains(config.label)) return false;
    FakeWindow made;
    made.config = config;
    made.visible = config.visible;
    windows[config.label] = made;
    return true;
  }
  // Takes a handler whether or not the window exists; a second one for the same label replaces the
  // first.
  void on_window_events(std::string_view label, app::WindowEvents handler) override {
    handlers[std::string(label)] = std::move(handler);
  }
  bool set_fullscreen(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    it->second.fullscreen = true;
    return true;
  }
  bool move_window(std::string_view label, app::Point physical) override {
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    it->second.moved = physical;
    return true;
  }
  void protect_from_capture(std::string_view label, bool on) override {
    if (auto it = windows.find(label); it != windows.end()) it->second.capture_protected = on;
  }
  std::optional<app::Rect> standby_monitor() override { return monitor; }
  // Counts the attempt before looking at the result, so main_opened also rises when opening fails.
  // On success the main window is made if missing, shown and focused.
  Result<void> open_main() override {
    ++main_opened;
    if (!open_main_result) return open_main_result;
    auto& w = windows["main"];
    w.config.label = "main";
    w.visible = true;
    ++w.focused;
    return {};
  }
  void set_dock_visible(bool visible) override { dock = visible; }
  bool has_tray() override { return tray; }
  void set_tray_click_menu(bool on) override { click_menu = on; }
  // Refuses an id already in the menu, so a row cannot appear twice. A position past the end
  // appends: 3 in a menu of 2 entries becomes 2. Only id and label are kept, so entries inside a
  // submenu are not recorded here.
  bool tray_insert(std::size_t position, const app::TrayEntry& entry) override {
    for (const auto& [id, label] : menu)
      if (id == entry.id) return false;
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(position, menu.size())), {entry.id, entry.label});
    return true;
  }
  bool tray_remove(std::string_view id) override {
    for (auto it = menu.begin(); it != menu.end(); ++it) {
      if (it->first == id) {
        // erase invalidates the iterator, so the loop has to end here.
        menu.erase(it);
        return true;
      }
    }
    return false;
  }
  // Changes the text where the entry stands; the order seen by menu_ids stays the same.
  bool tray_label(std::string_view id, const std::string& label) override {
    for (auto& [each, shown] : menu) {
      if (each == id) {
        shown = label;
        return true;
      }
    }
    return false;
  }
  // Accepts ids that are not in the menu, since entries inside the submenu are not listed there.
  // An empty checks map therefore means no mark was set since it was last cleared.
  bool tray_checked(std::string_view id, bool checked) override {
    checks[std::string(id)] = checked;
    return true;
  }
  bool tray_text(const std::optional<std::string>& t) override {
    text = t;
    return true;
  }
  // Records the event without asking whether a window with that label exists.
  void emit(const std::string& label, const std::string& event, const Json& payload) override {
    sent.push_back({label, event, payload});
  }
  std::string mini_size() override { return size; }
  // On failure neither size nor sizes_saved changes, so sizes_saved lists accepted sizes only,
  // repeats included.
  Result<void> mini_set_size(const std::string& s) override {
    if (!mini_set_result) return mini_set_result;
    sizes_saved.push_back(s);
    size = s;
    return {};
  }
  Result<void> mini_show() override {
    if (!mini_show_result) return mini_show_result;
    ++mini_shown;
    return {};
  }
  void mini_hide() override { ++mini_hidden; }
  bool mini_capture_guard() override { return capture_guard; }
  void mini_badge() override { ++badges; }
  Json snapshot() override { return snap; }
  bool is_locked() override { return locked; }
  // Sets locked and notes the reason before handing back lock_result, so a test that makes this
  // fail still finds locked true.
  Result<void> lock(std::string_view reason) override {
    locked = true;
    lock_reasons.emplace_back(reason);
    return lock_result;
  }
  // Answers with secret as the test left it; a failure in it plays a refusal to lock.
  rt::Task<Result<void>> require_secret_to_lock() override { co_return secret; }
  void watch_lock() override { watching_lock = true; }
  // Runs the task to its end before returning, so a test reads its effects.
  void spawn(rt::Task<void> task) override { rt::block(std::move(task)); }

  // The ids of the events sent to a label, in order.
  std::vector<std::string> events_to(std::string_view label) const {
    // Labels are compared exactly: events sent to the empty label do not show up under a window's
    // name.
    std::vector<std::string> out;
    for (const auto& s : sent)
      if (s.label == label) out.push_back(s.event);
    return out;
  }
  // From top to bottom, so a test can compare the whole order of the tray menu at once.
  std::vector<std::string> menu_ids() const {
    std::vector<std::string> out;
    for (const auto& [id, label] : menu) out.push_back(id);
    return out;
  }
};

// An update of one field.
inline display_mode::Prefs tray_text_prefs(std::string value) {
  display_mode::Prefs p;
  p.tray_text = std::move(value);
  return p;
}
inline display_mode::Prefs mode_prefs(std::string value) {
  display_mode::Prefs p;
  p.mode = std::move(value);
  return p;
}

}  // namespace display_test
