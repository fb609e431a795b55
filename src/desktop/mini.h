// The mini window. For now: its start-up step and which commands its page may call.
#pragma once

#include <string_view>

namespace mini {

// Once at start: shows the mini window when the owner left it open. Nothing
// about the mini window is saved yet, so for now it stays closed; its window
// can be made from app::window_config("mini").
void setup();

// True for every window but "mini"; for that one, true only for its five commands.
bool command_allowed(std::string_view window, std::string_view command) noexcept;

}  // namespace mini
