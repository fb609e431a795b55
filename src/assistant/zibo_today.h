// Today's wallet, sales, orders, backup and node, in one summary for the main window.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_today (called by zibo_agent::register_commands).
void register_zibo_today_commands(lib::Table& table);

}  // namespace zibo_agent
