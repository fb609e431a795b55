// Dated folder generations of a backup in the data folder, and their check.
#pragma once

#include "shell/lib.h"

namespace backup {

void register_folder_commands(lib::Table& t);

}  // namespace backup
