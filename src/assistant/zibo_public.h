// The balance of any address, read from the public explorer.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
