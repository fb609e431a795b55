// The record of every tool read the assistant made, kept in "zibo-audit.json".
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_audit (called by zibo_agent::register_commands).
void register_zibo_audit_commands(lib::Table& table);

}  // namespace zibo_agent
