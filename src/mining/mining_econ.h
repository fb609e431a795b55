// Mining economics: the network's status, income against electricity, mined coins, the payout address.
#pragma once

#include "shell/lib.h"

namespace mining {

// Adds this module's commands to the table.
void register_econ_commands(lib::Table& table);

}  // namespace mining
