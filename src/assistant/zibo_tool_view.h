// What of a tool's raw answer the model and the page may see.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
