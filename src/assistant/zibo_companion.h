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

// A notice for the desk ("order": a customer order was taken). Returns at once
// and never fails: the kind goes to the listener the desk's windows register,
// which shows it on the main thread; with no listener it is dropped.
void notify(std::string_view kind);

// Who shows the notices; the window layer registers itself here.
using NoticeListener = std::function<void(std::string_view kind)>;
void set_notice_listener(NoticeListener listener);

}  // namespace zibo_companion
