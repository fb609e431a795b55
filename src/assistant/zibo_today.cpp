#include "assistant/zibo_today.h"

namespace zibo_agent {}  // namespace zibo_agent
