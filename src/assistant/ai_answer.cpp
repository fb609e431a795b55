#include "assistant/ai_answer.h"

#include "assistant/ai_request.h"

namespace ai {

void register_answer_commands(lib::Table&) {}

}  // namespace ai
