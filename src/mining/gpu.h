// The graphics card: the survey, the card presets and the power curve.
#pragma once

#include "shell/lib.h"

namespace mining {

// Adds this module's commands to the table.
void register_gpu_commands(lib::Table& table);

}  // namespace mining
