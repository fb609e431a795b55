// The mini window's settings file and its placement on the monitors.
#pragma once

#include "shell/lib.h"

namespace mini {

// Adds this module's commands to the table.
void register_settings_commands(lib::Table& table);

}  // namespace mini
