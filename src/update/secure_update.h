// Updates: the lowest version this computer may run, and the update commands.
#pragma once

#include <string>

#include "common/core.h"
#include "shell/lib.h"

namespace secure_update {

// Records `version` (semantic-version text of the running program) as the
// lowest allowed version when it is newer than the stored floor.
Result<void> initialize_policy(const std::string& version);

// Adds check_update and install_update to the table.
void register_commands(lib::Table& table);

}  // namespace secure_update
