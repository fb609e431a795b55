#include "assistant/zibo_resident.h"

namespace zibo_companion {}  // namespace zibo_companion
