// The standby screen: a read-only, full-screen window for a big monitor. It
// locks the app when it opens; leaving it keeps the lock.
#pragma once

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace display_mode {

inline constexpr const char* kStandbyLabel = "standby";

// standby_open: refuses without a lock secret, else opens.
rt::Task<Result<void>> standby_open();
rt::Task<Result<void>> checked_standby_open();

// Locks the app ("standby") and opens or focuses the window. A lock that could
// not be kept is answered; the window opens only once the lock holds.
Result<void> open_standby();

// Destroys the window and enacts the display mode again; the lock stays.
Result<void> exit_standby();

// The page's start data: {"snapshot", "settings": {dim_from, dim_to, shift, locale}}.
Json standby_state();

// standby_open and standby_exit (tasks), standby_state (sync).
void register_standby_commands(lib::Table& table);

}  // namespace display_mode
