// Checking a swap offer before anyone takes it.
#pragma once

#include "shell/lib.h"

namespace swap {

// Adds this module's commands to the table.
void register_check_commands(lib::Table& table);

}  // namespace swap
