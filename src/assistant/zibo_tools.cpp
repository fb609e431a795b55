#include "assistant/zibo_tools.h"

namespace zibo_agent {}  // namespace zibo_agent
