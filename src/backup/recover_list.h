// The restorable backups: this computer's generations and what the finder
// finds at the backup places.
#pragma once

#include "shell/lib.h"

namespace recover {

void register_list_commands(lib::Table& t);

}  // namespace recover
