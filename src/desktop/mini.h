// The mini window: showing and hiding, its tray submenu and badge, snapshots and notices.
#pragma once

#include "shell/lib.h"

namespace mini {

// Adds this module's commands to the table.
void register_commands(lib::Table& table);

// Once at start (see its definition for what it does).
void setup();

}  // namespace mini
