/*
 * Limits which commands the companion window may call, and passes node answers and notices on to
 * one registered callback each. Both hand-offs copy the callback under its mutex and call the copy
 * after unlocking, so a callback may register another one without deadlock. Setting a callback
 * replaces the earlier one, and an empty one turns the hand-off off.
 */
#include "assistant/zibo_companion.h"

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

}  // namespace

void observe_rpc(std::string_view method, const Json& result) {
  Observer observer;
  {
    std::lock_guard lock(g_observer_lock);
    // The copy keeps the callback alive through the call, so replacing it meanwhile takes effect
    // from the next answer on.
    observer = g_observer;
  }
  if (observer) observer(method, result);
}

void set_observer(Observer observer) {
  std::lock_guard lock(g_observer_lock);
  g_observer = std::move(observer);
}

}  // namespace zibo_companion

namespace zibo_companion {
namespace {

std::mutex g_notice_lock;
NoticeListener g_notice_listener;

}  // namespace

void notify(std::string_view kind) {
  NoticeListener listener;
  {
    std::lock_guard lock(g_notice_lock);
    listener = g_notice_listener;
  }
  if (listener) listener(kind);
}

void set_notice_listener(NoticeListener listener) {
  std::lock_guard lock(g_notice_lock);
  g_notice_listener = std::move(listener);
}

}  // namespace zibo_companion
