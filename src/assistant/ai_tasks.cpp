#include "assistant/ai_tasks.h"

#include <optional>
#include <string>

#include "assistant/ai.h"
#include "common/core.h"
#include "shell/rt.h"

namespace ai {

void register_task_commands(lib::Table& table) {
  table.task("ai_fill", {"provider", "task", "input"},
             [](std::optional<std::string>, std::string, std::string) -> rt::Task<Result<Json>> {
               co_return fail(std::string(kNoProvider));
             });
}

}  // namespace ai
