// The owner's key commands and the move of old key files at start-up.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_key_commands(lib::Table& table);

}  // namespace ai
