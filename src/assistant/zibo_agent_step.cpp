#include "assistant/zibo_agent_step.h"

namespace ai {}  // namespace ai
