#include "assistant/ai_answer.h"

namespace ai {

void register_answer_commands(lib::Table&) {}

}  // namespace ai
