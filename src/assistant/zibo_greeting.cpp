#include "assistant/zibo_greeting.h"

namespace zibo_agent {}  // namespace zibo_agent
