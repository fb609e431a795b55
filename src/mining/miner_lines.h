// Miner command lines for a separate machine, the public pools and the macOS miners.
#pragma once

#include "shell/lib.h"

namespace mining {

// Adds this module's commands to the table.
void register_line_commands(lib::Table& table);

}  // namespace mining
