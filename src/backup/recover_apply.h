// Swapping restored files into place, every replaced file kept beside its
// target.
#pragma once

#include "shell/lib.h"

namespace recover {

void register_apply_commands(lib::Table& t);

}  // namespace recover
