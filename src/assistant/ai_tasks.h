// The owner's questions, form filling and the setup chat.
//
// These tasks only propose: a filled form, a drafted reply, a list of actions
// go back to the page, which shows them for the owner to check. Nothing here
// saves, sends or publishes, and none of the desk commands takes a daily
// budget permit (the phone server's routes charge theirs through the step of
// `ai_ask_owner_limited` or around `ai_chat`).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace ai {

inline constexpr std::string_view kRosterPhotoElsewhere = "명단 사진은 사진 읽기로 넣어 주세요.";
inline constexpr std::string_view kNothingToFill = "무엇을 만들지 적어 주세요.";
// Followed by the whole reply, key text masked.
inline constexpr std::string_view kUnreadableFill = "AI가 알아볼 수 없는 형식으로 답했습니다:\n\n";
inline constexpr std::string_view kBlankOwnerQuestion = "질문이 비어 있습니다.";

// Run before each provider is asked; a failure ends the whole call with its
// text and no further provider is tried.
using BeforeAsk = std::function<rt::Task<Result<void>>()>;

// One form-filling request to exactly the provider named, with the task's
// instruction as the system text and `input` (sent untrimmed) as the user
// text. Answers the reply parsed as JSON, cleaned of praise and of key text.
rt::Task<Result<Json>> ai_fill(std::string provider, std::string task, std::string input);

// The user text of one setup-chat turn: the background with the owner
// stance, the form state (indented), the recent conversation (compact) and
// the owner's message (trimmed).
std::string chat_input(std::string_view message, const Json& state, const Json& history);

// One setup-chat turn: `ai_fill` of the task "chat" with `chat_input`.
rt::Task<Result<Json>> ai_chat(std::string provider, std::string message, Json state, Json history);

// The owner's question, asked of the owner order's providers in turn until
// one answers: {"provider", "text"}. `owner` is the owner's figures (null for
// none). The question goes out exactly as given; only the blank test trims.
rt::Task<Result<Json>> ai_ask_owner_limited(std::string provider, std::string question, Json owner,
                                            BeforeAsk step);

// The desk's form of the above: nothing runs before an attempt.
rt::Task<Result<Json>> ai_ask_owner(std::string provider, std::string question, Json owner);

// The cleaning of a form-filling reply apart, for tests: fence removed,
// parsed, praise dropped, `key` masked in every text; a reply that does not
// parse gives kUnreadableFill and the whole reply, masked.
Result<Json> finish_fill(std::string_view reply, std::string_view key);

// ai_fill, ai_chat and ai_ask_owner.
void register_task_commands(lib::Table& table);

}  // namespace ai
