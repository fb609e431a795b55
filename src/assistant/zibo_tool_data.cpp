#include "assistant/zibo_tool_data.h"

namespace zibo_agent {}  // namespace zibo_agent
