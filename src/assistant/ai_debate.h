// Two providers answering one question at once, for a second opinion. Each
// side gets the same advisory text and question and never sees the other's
// answer; one side failing leaves the other's answer standing.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace ai {

inline constexpr std::string_view kDebateInstruction =
    "You advise a shop owner, in Korean. Answer the question directly in 4~6 sentences.\n"
    "Give your actual recommendation, not a list of considerations. Say the strongest reason someone might "
    "disagree with you, in one sentence at the end.\n";
inline constexpr std::string_view kDebateNeedsTwo =
    "두 곳 이상의 API 키가 있어야 합니다. 설정에서 하나 더 넣어 주세요.";

// The system text both sides get: the instruction, then the background block
// with the owner stance.
std::string debate_system();

// {"a", "b"}: each {"provider", "text"}, or {"provider": "", "error"} for a
// side whose request failed. Fails only for a blank question or fewer than
// two usable providers (ai::kEmptyQuestion, kDebateNeedsTwo), before anything
// is sent.
rt::Task<Result<Json>> ai_debate(std::string question);

}  // namespace ai
