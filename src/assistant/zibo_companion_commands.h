// The companion page's commands and the main window's opening from the other windows.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_companion {

// Registers this module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_companion
