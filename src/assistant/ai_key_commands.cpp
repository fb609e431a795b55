#include "assistant/ai_key_commands.h"

namespace ai {

void register_key_commands(lib::Table&) {}

}  // namespace ai
