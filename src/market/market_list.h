// The market's lists document, the chain tip and the market's assets.
#pragma once

#include "shell/lib.h"

namespace market {

// Adds this module's commands to the table.
void register_list_commands(lib::Table& table);

}  // namespace market
