// Requests to the owner's AI provider. No provider can be chosen on this
// build yet, so every request is answered with kNoProvider, which the pages
// read as "no provider set" and fall back to their own help.
#pragma once

#include <string_view>

#include "shell/lib.h"

namespace ai {

inline constexpr std::string_view kNoProvider =
    "AI 도우미가 아직 설정되지 않았어요. 설정 › AI 에서 제공자를 고른 뒤 다시 해 주세요.";

// "ai_read_image" {provider, task, image} and "ai_fill" {provider, task, input}.
void register_commands(lib::Table& table);

}  // namespace ai
