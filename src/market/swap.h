// Swap offers: the lot, the signed offer and the wallet opening for one swap step.
#pragma once

#include "shell/lib.h"

namespace swap {

// Adds this module's commands to the table.
void register_offer_commands(lib::Table& table);

}  // namespace swap
