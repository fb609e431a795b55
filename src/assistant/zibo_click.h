// Clicks outside the character pass through the companion window.
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
