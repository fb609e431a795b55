// The shop settings in "shop.json", and the shop's chain asset as the wallet holds it.
#pragma once

#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace shop {

// The settings object; empty when the file is missing or not a JSON object.
Json shop_load();

// Replaces the settings with `doc`, written crash-safe.
Result<void> shop_save(Json doc);

// Registers the settings commands (none yet).
void register_commands(lib::Table& table);

}  // namespace shop
