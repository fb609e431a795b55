#include "assistant/companion_window.h"

#include <cstdio>

#include "shell/app.h"

namespace zibo_companion {

Result<void> setup() {
  if (!app::has_window(kCompanionLabel)) {
    const auto config = app::window_config(kCompanionLabel);
    if (!config || !app::create_window(*config)) return fail(kWindowFailure);
  }
  return open_main();
}

Result<void> open_main() {
  if (!app::open_window("main")) return fail(kWindowFailure);
  return {};
}

bool main_active() { return false; }

std::vector<std::string> main_start_scripts(bool, bool, bool, bool) { return {}; }

}  // namespace zibo_companion
