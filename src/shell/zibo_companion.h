// The assistant's small resident window as the rest of the program sees it:
// which commands its page may call, and who watches the node's answers. Making
// its windows and the tray lives in companion_window.h, above the windows.
#pragma once

#include <functional>
#include <string_view>

#include "common/core.h"

namespace zibo_companion {

// True for every window but "zibo-companion"; for that one, true only for the
// fifteen commands its page needs (exact byte comparison).
bool command_allowed(std::string_view window, std::string_view command) noexcept;

// Offered every successful node answer (null included) inside the node call.
// Returns quickly and never calls the node.
void observe_rpc(std::string_view method, const Json& result);

// Who watches the answers; the companion's receipt log registers itself here.
using Observer = std::function<void(std::string_view method, const Json& result)>;
void set_observer(Observer observer);

// Raises the desk's notice of `kind` ("order": a customer ordered or claimed
// an offer; "backup": an automatic backup failed or warned; "hello", "deposit";
// other kinds are ignored). Returns at once and never fails; until the windows
// register who shows notices, nothing is shown.
void notify(std::string_view kind);

// Who shows the notices; the windows side registers itself here.
using Notifier = std::function<void(std::string_view kind)>;
void set_notifier(Notifier notifier);

}  // namespace zibo_companion
