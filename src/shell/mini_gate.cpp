/*
 * Holds one window to a fixed table of command names, keeping no state between calls.
 */
#include "shell/mini_gate.h"

#include <array>

namespace mini {

bool command_allowed(std::string_view window, std::string_view command) noexcept {
  static constexpr std::array<std::string_view, 5> kAllowed = {"mini_set", "mini_show", "mini_seen",
                                                               "mini_state", "mini_open_main"};
  if (window != "mini") return true;
  // Whole names must match, case included: "mini_set2" is refused.
  for (const auto name : kAllowed) {
    if (name == command) return true;
  }
  return false;
}

}  // namespace mini
