#include "assistant/zibo_tray.h"

namespace zibo_companion {}  // namespace zibo_companion
