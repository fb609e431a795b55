// The one miner child: starting, reading, stopping.
#pragma once

#include "shell/lib.h"

namespace mining {

// Stops the miner child, if one runs, and waits for it. The final exit and the
// updater call it first and rely on no miner being left.
void miner_stop();

// Adds this module's commands to the table.
void register_miner_commands(lib::Table& table);

}  // namespace mining
