// The assistant's one-sentence greeting, drawn from today's summary.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_greeting (called by zibo_agent::register_commands).
void register_zibo_greeting_commands(lib::Table& table);

}  // namespace zibo_agent
