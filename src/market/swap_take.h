// Taking a swap offer: completed, previewed, sent.
#pragma once

#include "shell/lib.h"

namespace swap {

// Adds this module's commands to the table.
void register_take_commands(lib::Table& table);

}  // namespace swap
