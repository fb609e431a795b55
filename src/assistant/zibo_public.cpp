#include "assistant/zibo_public.h"

namespace zibo_agent {}  // namespace zibo_agent
