// The owner's questions, form filling and the setup chat.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_task_commands(lib::Table& table);

}  // namespace ai
