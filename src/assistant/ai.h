// The AI commands of the command table: keys, models and orders, the shop
// answers, the owner's tasks, pictures and promotion drafts.
#pragma once

#include <string_view>

#include "shell/lib.h"

namespace ai {

// Until the roster page passes a provider, it reads this as "no provider set".
inline constexpr std::string_view kNoProvider =
    "AI 도우미가 아직 설정되지 않았어요. 설정 › AI 에서 제공자를 고른 뒤 다시 해 주세요.";

void register_commands(lib::Table& table);

}  // namespace ai
