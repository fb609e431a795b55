// The old move-to-another-computer commands, which now only say where to look.
#pragma once

#include "shell/lib.h"

namespace moving {

void register_commands(lib::Table& t);

}  // namespace moving
