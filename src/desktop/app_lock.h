// The lock of the whole app. While locked, only the commands of the allow-list
// run, from every window. The program starts unlocked.
#pragma once

#include <span>
#include <string_view>

namespace app_lock {

bool is_locked() noexcept;

// Locks or unlocks (the lock screen's own commands come with the lock screen).
void set_locked(bool locked) noexcept;

// Unlocked: true for every name. Locked: true only for the allow-list.
bool command_allowed(std::string_view command) noexcept;

// The allow-list, in its fixed order.
std::span<const std::string_view> allow_list() noexcept;

}  // namespace app_lock
