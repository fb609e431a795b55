// Where the assistant's read tools get their answers: the node, prices, the ledger, fees, group buys, backups and the chain.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_tool (called by zibo_agent::register_commands).
void register_zibo_tool_data_commands(lib::Table& table);

}  // namespace zibo_agent
