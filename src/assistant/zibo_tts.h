// The voice model's files, read by the page in pieces once they are complete.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_tts {

// Registers this module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_tts
