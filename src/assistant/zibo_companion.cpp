#include "assistant/zibo_companion.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "shell/app.h"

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

Result<void> setup() {
  if (!app::has_window("zibo-companion")) {
    const auto config = app::window_config("zibo-companion");
    if (!config || !app::create_window(*config)) return fail(kWindowFailure);
  }
  const bool tray = app::show_tray({
      {"세이블윅 열기", [] { (void)open_main(); }},
      {"끝내기", [] { app::request_close(); }},
  });
  if (!tray) std::fprintf(stderr, "트레이 아이콘을 만들지 못해 창으로만 계속합니다.\n");
  return open_main();
}

Result<void> open_main() {
  if (!app::has_window("main")) {
    const auto config = app::window_config("main");
    if (!config || !app::create_window(*config)) return fail(kWindowFailure);
  }
  if (!app::present_window("main")) return fail(kWindowFailure);
  return {};
}

}  // namespace zibo_companion
