// The AI commands of the command table: keys, models and orders, the shop
// answers, the owner's tasks, pictures and promotion drafts.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_commands(lib::Table& table);

}  // namespace ai
