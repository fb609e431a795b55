// Speech to text through the providers, after the owner's consent.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_voice {

// Registers this module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_voice
