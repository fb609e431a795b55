// The command gate's question to the app lock. The lock (desktop/app_lock.h)
// sits above the shell, so the gate cannot call it: the lock puts its answer
// in here when the process starts, and the gate asks it for every command.
#pragma once

#include <string_view>

namespace lock_gate {

// Whether `command` may run now, as the app lock answers it.
using Check = bool (*)(std::string_view command) noexcept;

// Puts in the lock's answer; from any thread.
void use_check(Check check) noexcept;

// The lock's answer for `command`; true (nothing held back) until a lock has
// put its answer in.
bool allows(std::string_view command) noexcept;

}  // namespace lock_gate
