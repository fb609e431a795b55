#include "assistant/zibo_companion_commands.h"

#include "shell/lib.h"

namespace zibo_companion {

void register_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_companion
