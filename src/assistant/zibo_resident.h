// The companion's state shared by the whole process: the app handle, the resident record, the window style and the click-through switch.
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
