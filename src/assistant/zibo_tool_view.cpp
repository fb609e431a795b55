#include "assistant/zibo_tool_view.h"

namespace zibo_agent {}  // namespace zibo_agent
