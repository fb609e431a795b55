// Preparing verified copies of what a backup holds, and the locked zip archive
// made from them.
#pragma once

#include "shell/lib.h"

namespace backup {

void register_zip_commands(lib::Table& t);

}  // namespace backup
