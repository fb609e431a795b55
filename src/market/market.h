// Market purchases: the prepared, inspected and held transaction, its send and its cancel.
#pragma once

#include "shell/lib.h"

namespace market {

// Adds this module's commands to the table.
void register_commands(lib::Table& table);

}  // namespace market
