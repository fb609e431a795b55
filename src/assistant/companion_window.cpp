#include "assistant/companion_window.h"

#include <cstdio>

#include "shell/app.h"

namespace zibo_companion {

Result<void> setup() {
  if (!app::has_window("zibo-companion")) {
    const auto config = app::window_config("zibo-companion");
    if (!config || !app::create_window(*config)) return fail(kWindowFailure);
  }
  // The main window first: its page starts loading while the tray is made,
  // which the owner does not see at once anyway.
  if (auto opened = open_main(); !opened) return opened;
  const bool tray = app::show_tray({
      {"세이블윅 열기", [] { (void)open_main(); }},
      {"끝내기", [] { app::request_close(); }},
  });
  if (!tray) std::fprintf(stderr, "트레이 아이콘을 만들지 못해 창으로만 계속합니다.\n");
  return {};
}

Result<void> open_main() {
  if (!app::open_window("main")) return fail(kWindowFailure);
  return {};
}

}  // namespace zibo_companion
