// The wallet's recovery words, its address pool and the node-folder check.
#pragma once

#include "shell/lib.h"

namespace backup {

void register_words_commands(lib::Table& t);

}  // namespace backup
