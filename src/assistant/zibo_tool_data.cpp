#include "assistant/zibo_tool_data.h"

namespace zibo_agent {

void register_zibo_tool_data_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
