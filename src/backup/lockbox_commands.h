// The owner's commands over the backup key: the pass phrase, its state, the
// paper key and unlocking a locked file.
#pragma once

#include "shell/lib.h"

namespace lockbox {

void register_commands(lib::Table& t);

}  // namespace lockbox
