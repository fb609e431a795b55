// The usage mode the owner chose ("help", "wallet" or "shop") and the start
// flags it implies.
#pragma once

#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace mode {

struct StartFlags {
  bool node = true;
  bool ipfs = true;
  bool tunnel = true;
  bool phone_server = true;
};

// The content of "mode.json"; an empty object when missing or unreadable.
Json read();

// {mode, chosen, inferred}.
Json mode_get();

// Saves a new mode and applies its side effects; answers the new report or a Korean sentence.
Result<Json> mode_set(const std::string& value);

// The four start flags: "wallet" starts the node only, anything else all four.
StartFlags autostart_now();

// Registers `mode_get` and `mode_set`.
void register_commands(lib::Table& table);

}  // namespace mode
