// Which commands the mini window's page may call: the gate asks this, below
// the window code.
#pragma once

#include <string_view>

namespace mini {

// True for every window but "mini"; for that one, true only for its five commands.
bool command_allowed(std::string_view window, std::string_view command) noexcept;

}  // namespace mini
