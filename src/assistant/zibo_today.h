// Today's wallet, sales, orders, backup and node, in one summary for the main window.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
