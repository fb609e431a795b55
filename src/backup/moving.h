// The old move-to-another-computer commands: moving over the shop's Wi-Fi
// with a short number cannot hand the backup pass phrase over safely, so
// move_offer and move_fetch only say how to move with a locked backup file,
// and move_cancel has nothing to clear.
#pragma once

#include "shell/lib.h"

namespace moving {

void register_commands(lib::Table& t);

}  // namespace moving
