#include "assistant/zibo_notices.h"

namespace zibo_companion {}  // namespace zibo_companion
