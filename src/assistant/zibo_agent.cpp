#include "assistant/zibo_agent.h"

#include "shell/lib.h"

namespace zibo_agent {

void register_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
