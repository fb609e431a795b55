// The lock of the whole app. While locked, only the commands of the allow-list
// run, from every window. The program starts unlocked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app_lock {

bool is_locked() noexcept;

// Once at start, before any command runs: loads the lock from its file.
void setup();

// Locks or unlocks (the lock screen's own commands come with the lock screen).
void set_locked(bool locked) noexcept;

// The lock's state and how many times it has been locked so far, read together.
// A flow that asks the owner and then acts keeps the epoch from before it asked,
// so a lock that came and went in between still stops it.
struct Epoch {
  bool unlocked = true;
  std::uint64_t epoch = 0;
};
Epoch unlocked_epoch() noexcept;

// True only while unlocked now and never locked since `epoch` was read.
bool still_unlocked(std::uint64_t epoch) noexcept;

// Unlocked: true for every name. Locked: true only for the allow-list.
bool command_allowed(std::string_view command) noexcept;

// The allow-list, in its fixed order.
std::span<const std::string_view> allow_list() noexcept;

}  // namespace app_lock
