/*
 * Gates one window's commands by name and passes node answers and notices to whichever callback is
 * registered. Each callback sits behind its own mutex; a sender copies it under the lock and calls
 * the copy after release, so a callback may itself register another without deadlock.
 */
#include "shell/zibo_companion.h"

#include <array>
#include <mutex>

namespace zibo_companion {
namespace {

constexpr std::array<std::string_view, 15> kAllowed = {
    "companion_bubble",
    "companion_click",
    "companion_dismiss",
    "companion_hold",
    "companion_move",
    "companion_open_main",
    "companion_sample",
    "companion_save",
    "companion_settings",
    "companion_show",
    "voice_cancel",
    "voice_consent",
    "voice_open_microphone_settings",
    "voice_set_consent",
    "voice_transcribe",
};

}  // namespace

bool command_allowed(std::string_view window, std::string_view command) noexcept {
  if (window != "zibo-companion") return true;
  for (const auto name : kAllowed) {
    if (name == command) return true;
  }
  return false;
}

}  // namespace zibo_companion

namespace zibo_companion {
namespace {

std::mutex g_observer_lock;
Observer g_observer;
std::mutex g_notifier_lock;
Notifier g_notifier;

}  // namespace

void observe_rpc(std::string_view method, const Json& result) {
  Observer observer;
  {
    std::lock_guard lock(g_observer_lock);
    observer = g_observer;
  }
  // Calling an empty std::function would throw, so with nobody registered the answer is dropped. A
  // replacement made after the copy takes effect from the next answer.
  if (observer) observer(method, result);
}

void set_observer(Observer observer) {
  std::lock_guard lock(g_observer_lock);
  g_observer = std::move(observer);
}

void notify(std::string_view kind) {
  Notifier notifier;
  {
    std::lock_guard lock(g_notifier_lock);
    notifier = g_notifier;
  }
  if (notifier) notifier(kind);
}

void set_notifier(Notifier notifier) {
  std::lock_guard lock(g_notifier_lock);
  g_notifier = std::move(notifier);
}

}  // namespace zibo_companion
