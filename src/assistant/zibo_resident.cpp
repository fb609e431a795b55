/*
 * Guards the companion's process-wide state. Resident's accessors copy values out under a lock, so
 * callers work on snapshots that later changes do not touch. APP hands out the App, whose manage()
 * must run before resident() or click_switch() is used.
 */
#include "assistant/zibo_resident.h"

#include <cassert>

#include "common/json.h"

namespace zibo_companion {

Platform current_platform(const Settings& settings) {
  if (settings.simple_window) return Platform{false, true, false, false, kPlainWindowNotice};
  return Platform{true, false, true, true, ""};
}

Json to_json(const Platform& platform) {
  Json out = Json::object();
  out["transparent"] = platform.transparent;
  out["decorated"] = platform.decorated;
  out["top"] = platform.top;
  out["movable"] = platform.movable;
  out["notice"] = platform.notice;
  return out;
}

Settings Resident::settings_copy() {
  std::lock_guard guard(settings_lock);
  return settings;
}

void Resident::set_settings(Settings next) {
  std::lock_guard guard(settings_lock);
  settings = std::move(next);
}

companion_layout::Layout Resident::layout_copy() {
  std::lock_guard guard(layout_lock);
  return layout;
}

bool Resident::bubble_open() {
  std::lock_guard guard(bubble_lock);
  return bubble;
}

std::string Resident::message_copy() {
  std::lock_guard guard(message_lock);
  return message;
}

void Resident::set_message(std::string kind) {
  std::lock_guard guard(message_lock);
  message = std::move(kind);
}

// The flag changes under the lock so a waiter testing it cannot miss the wake-up; notifying after
// release spares that waiter from waking into a held lock.
void ClickSwitch::set(bool value) {
  {
    std::lock_guard guard(lock);
    on = value;
  }
  changed.notify_all();
}

void App::manage(std::shared_ptr<Resident> resident, std::shared_ptr<ClickSwitch> click) {
  resident_ = std::move(resident);
  click_ = std::move(click);
}

// The reference is valid while the App keeps this resident; a build with NDEBUG drops the assert.
Resident& App::resident() const {
  assert(resident_ && "the companion's state is looked up before setup registered it");
  return *resident_;
}

const std::shared_ptr<ClickSwitch>& App::click_switch() const {
  assert(click_ && "the click-through switch is looked up before setup registered it");
  return click_;
}

// The first handle wins, and a null one is refused without using up the slot.
bool AppHolder::set(std::shared_ptr<App> app) {
  std::lock_guard guard(lock_);
  if (app_ || !app) return false;
  app_ = std::move(app);
  return true;
}

// The returned copy shares ownership, so the App outlives the lock for as long as the caller holds
// it.
std::shared_ptr<App> AppHolder::get() const {
  std::lock_guard guard(lock_);
  return app_;
}

AppHolder APP;

Settings settings(App& app) { return app.resident().settings_copy(); }

}  // namespace zibo_companion
