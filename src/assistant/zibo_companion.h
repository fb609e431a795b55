// The assistant's small resident window: the tray icon, the companion window
// kept hidden for now, the main window it opens, and which commands its page
// may call. Setup and opening run on the GTK thread.
#pragma once

#include <functional>
#include <string_view>

#include "common/core.h"

namespace zibo_companion {

// Every failure to make or bring up a window.
inline constexpr const char* kWindowFailure = "지보 창 설정을 적용하지 못했어요.";

// Once at start: makes the companion window (hidden), puts the tray icon with
// its menu up (a desktop without a notification area is no failure), and
// opens the main window. An error here ends start-up.
Result<void> setup();

// Shows and focuses the main window, making it again from its configuration
// when it was closed.
Result<void> open_main();

// True for every window but "zibo-companion"; for that one, true only for the
// fifteen commands its page needs (exact byte comparison).
bool command_allowed(std::string_view window, std::string_view command) noexcept;

// Offered every successful node answer (null included) inside the node call.
// Returns quickly and never calls the node.
void observe_rpc(std::string_view method, const Json& result);

// Who watches the answers; the companion's receipt log registers itself here.
using Observer = std::function<void(std::string_view method, const Json& result)>;
void set_observer(Observer observer);

}  // namespace zibo_companion
