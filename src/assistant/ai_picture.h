// Roster photos, generated pictures and saving them.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_picture_commands(lib::Table& table);

}  // namespace ai
