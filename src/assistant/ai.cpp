/*
 * Fills the command table with the AI commands by handing the same table to five registrars, one
 * for each group.
 */
#include "assistant/ai.h"

#include "assistant/ai_answer.h"
#include "assistant/ai_key_commands.h"
#include "assistant/ai_order.h"
#include "assistant/ai_picture.h"
#include "assistant/ai_tasks.h"

namespace ai {

void register_commands(lib::Table& table) {
  register_key_commands(table);
  register_endpoint_commands(table);
  register_answer_commands(table);
  register_task_commands(table);
  register_picture_commands(table);
}

}  // namespace ai
