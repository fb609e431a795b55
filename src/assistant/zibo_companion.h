// The assistant's small resident window. For now: which commands its page may call.
#pragma once

#include <string_view>

namespace zibo_companion {

// True for every window but "zibo-companion"; for that one, true only for the
// fifteen commands its page needs (exact byte comparison).
bool command_allowed(std::string_view window, std::string_view command) noexcept;

}  // namespace zibo_companion
