// The owner's conversation with the assistant: at most four model steps, tool calls checked and read, prepared actions handed to the page.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers this module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_agent
