// The downloadable voice pack: fetched, resumed and checked file by file.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_voice_pack {

// Registers this module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_voice_pack
