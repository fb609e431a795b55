// The companion's settings, kept in "zibo-companion.json".
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
