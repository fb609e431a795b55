// The app lock's commands: locking by hand or for the store, unlocking with a wait after wrong attempts.
#pragma once

#include "shell/lib.h"

namespace app_lock {

// Adds this module's commands to the table.
void register_commands(lib::Table& table);

}  // namespace app_lock
