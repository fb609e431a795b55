// Mining: what the graphics card allows.
#pragma once

#include "common/core.h"

namespace mining {

// The graphics-card survey, worked out once per process: {can_mine, reason}.
// This build does not look at the card and never offers mining.
Json detect_gpu();

}  // namespace mining
