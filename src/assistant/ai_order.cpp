#include "assistant/ai_order.h"

namespace ai {

void register_endpoint_commands(lib::Table&) {}

}  // namespace ai
