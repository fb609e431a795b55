// The shop set-up checklist: what is still missing before customers can be served.
#pragma once

#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace setupflow {

// One checklist row {"key", "title", "why", "go", "state", "note"}.
Json step(std::string key, std::string title, std::string why, std::string go, std::string state,
          std::string note);

// {"steps": [asset, shop, door], "next", "asset", "ready"}. Never fails: a
// question that cannot be answered leaves its row "unknown", and a checklist
// with an unknown asset or shop row is never ready.
rt::Task<Json> shop_setup();

// Registers `shop_setup`.
void register_commands(lib::Table& table);

}  // namespace setupflow
