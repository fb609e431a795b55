// Where backups go: the documents folder, USB drives and cloud-synchronised
// folders.
#pragma once

#include "shell/lib.h"

namespace backup {

void register_place_commands(lib::Table& t);

}  // namespace backup
