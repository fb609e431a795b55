// Restoring from a backup or wallet file dropped on the main window.
#pragma once

#include "shell/lib.h"

namespace restore_drop {

void register_commands(lib::Table& t);

}  // namespace restore_drop
