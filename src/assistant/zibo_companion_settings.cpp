#include "assistant/zibo_companion_settings.h"

namespace zibo_companion {}  // namespace zibo_companion
