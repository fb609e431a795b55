#include "assistant/zibo_audit.h"

namespace zibo_agent {}  // namespace zibo_agent
