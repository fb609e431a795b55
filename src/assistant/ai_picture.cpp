#include "assistant/ai_picture.h"

#include <optional>
#include <string>

#include "assistant/ai.h"
#include "assistant/ai_debate.h"
#include "assistant/ai_promo.h"
#include "common/core.h"
#include "shell/rt.h"

namespace ai {

void register_picture_commands(lib::Table& table) {
  table.task("ai_read_image", {"provider", "task", "image"},
             [](std::optional<std::string>, std::string, std::string) -> rt::Task<Result<Json>> {
               co_return fail(std::string(kNoProvider));
             });
}

}  // namespace ai
