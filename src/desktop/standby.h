// The standby screen: a locked, full-screen window.
#pragma once

#include "shell/lib.h"

namespace display_mode {

// Adds this module's commands to the table.
void register_standby_commands(lib::Table& table);

}  // namespace display_mode
