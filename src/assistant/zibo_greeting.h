// The assistant's one-sentence greeting, drawn from today's summary.
#pragma once

#include "common/core.h"

namespace zibo_agent {

}  // namespace zibo_agent
