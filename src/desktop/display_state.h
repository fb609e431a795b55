// The display modes' process-wide state: the current settings and the tray's
// part, each behind its own lock; never both held at once.
#pragma once

#include <mutex>
#include <optional>

#include "desktop/display_mode.h"

namespace display_mode {

// What the module keeps of the tray menu it built: the items live in the
// shell by id ("dm-mode-*", "dm-sum-*"); only whether the summary rows are in
// the menu is ours.
struct TrayHandle {
  bool rows_shown = false;
};

class State {
 public:
  // None until registered (tray building or setup).
  std::optional<Settings> copy() {
    std::lock_guard guard(settings_lock_);
    return settings_;
  }
  // Replaces the settings once registered; before that the file is the truth.
  void replace(const Settings& next) {
    std::lock_guard guard(settings_lock_);
    if (settings_) settings_ = next;
  }
  // Registers the state unless it is already; true when this call did.
  bool register_once(const Settings& s, std::optional<TrayHandle> tray) {
    {
      std::lock_guard guard(settings_lock_);
      if (settings_) return false;
      settings_ = s;
    }
    std::lock_guard guard(tray_lock_);
    tray_ = tray;
    return true;
  }
  bool registered() {
    std::lock_guard guard(settings_lock_);
    return settings_.has_value();
  }
  // Runs fn on the tray part under its lock; false when there is none.
  template <class Fn>
  bool with_tray(Fn&& fn) {
    std::lock_guard guard(tray_lock_);
    if (!tray_) return false;
    fn(*tray_);
    return true;
  }
  void reset() {
    {
      std::lock_guard guard(settings_lock_);
      settings_.reset();
    }
    std::lock_guard guard(tray_lock_);
    tray_.reset();
  }

 private:
  std::mutex settings_lock_;
  std::optional<Settings> settings_;
  std::mutex tray_lock_;
  std::optional<TrayHandle> tray_;
};

// The one process-wide state.
State& state();

}  // namespace display_mode
