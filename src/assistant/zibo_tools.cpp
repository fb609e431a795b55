#include "assistant/zibo_tools.h"

namespace zibo_agent {

void register_zibo_tools_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
