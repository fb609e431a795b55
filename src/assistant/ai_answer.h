// Shop answers and the provider fallback loop.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_answer_commands(lib::Table& table);

}  // namespace ai
