// The assistant's tools: their names and argument schemas, the check of a tool call's arguments, and which tools a turn may offer and run.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
