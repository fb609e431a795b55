#include "assistant/zibo_consent.h"

namespace zibo_agent {}  // namespace zibo_agent
