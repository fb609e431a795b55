#include "assistant/zibo_click.h"

namespace zibo_companion {}  // namespace zibo_companion
