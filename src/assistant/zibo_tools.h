// The assistant's tools: their names and argument schemas, the check of a tool call's arguments, and which tools a turn may offer and run.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_tool_registry (called by zibo_agent::register_commands).
void register_zibo_tools_commands(lib::Table& table);

}  // namespace zibo_agent
