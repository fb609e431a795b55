// The automatic daily backup: today's generation and a copy at every writable
// drive and cloud folder.
#pragma once

#include "shell/lib.h"

namespace backup {

void register_auto_commands(lib::Table& t);

}  // namespace backup
