#include "assistant/zibo_placement.h"

namespace zibo_companion {}  // namespace zibo_companion
