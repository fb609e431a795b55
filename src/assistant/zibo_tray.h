// The tray icon and its menu.
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
