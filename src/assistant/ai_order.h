// Which providers are tried, in which order, and the connection check.
#pragma once

#include "shell/lib.h"

namespace ai {

void register_endpoint_commands(lib::Table& table);

}  // namespace ai
