// The balance of any address, read from the public explorer.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_public_address (called by zibo_agent::register_commands).
void register_zibo_public_commands(lib::Table& table);

}  // namespace zibo_agent
