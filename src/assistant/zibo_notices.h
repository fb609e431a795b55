// Owner notices: orders, backups and incoming coins shown in the main window or the companion's bubble.
#pragma once

#include "common/core.h"

namespace zibo_companion {

}  // namespace zibo_companion
