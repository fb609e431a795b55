/*
 * Runs the assistant's text tasks and turns model replies into JSON for the command table. ai_fill
 * sends one request through ask_json and hands the text to finish_fill; ai_chat wraps the
 * conversation into one input, reuses ai_fill and screens the result. ai_ask_owner_limited takes
 * another path: it gets an order of providers and lets run_attempts work through it with
 * plain-text requests. Failures travel back as error texts, and key reading and ordering run on a
 * waiting thread.
 */
#include "assistant/ai_tasks.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/ai_answer.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_order.h"
#include "assistant/ai_redact.h"
#include "assistant/ai_request.h"
#include "assistant/ai_text.h"
#include "assistant/zibo_tools.h"
#include "common/core.h"
#include "common/json.h"
#include "common/json_in.h"
#include "shell/rt.h"

namespace ai {

namespace {

constexpr std::string_view kFillRefusedTask = "cert_roster_photo";
// Handed to ai_fill as the task, so it selects the instructions that chat uses.
constexpr std::string_view kSetupChatTask = "chat";

// A value as the model should read it, or nothing when it cannot be written
// (text that is not UTF-8).
std::string json_text_or_empty(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Unwraps the reply, parses it and cleans the value. The error text quotes the whole reply, so it
// is redacted as well.
Result<Json> finish_fill(std::string_view reply, std::string_view key) {
  auto parsed = json_in::parse(unfence(reply));
  if (!parsed) return fail(redact_external_error(std::string(kUnreadableFill) + std::string(reply), key));
  Json value = strip_slop(std::move(*parsed));
  redact_value(value, key);
  return value;
}

rt::Task<Result<Json>> ai_fill(std::string provider, std::string task, std::string input) {
  if (task == kFillRefusedTask) co_return fail(std::string(kRosterPhotoElsewhere));
  if (trim_white(input).empty()) co_return fail(std::string(kNothingToFill));
  // The key is read before the task is looked up, so an unknown provider is
  // named as such whatever the task; the custom endpoint brings its own key.
  if (provider != "custom") {
    // Capturing by reference works because provider lives in this coroutine's frame, which stays
    // alive while the co_await is suspended. It must not be moved from before ask_json takes it
    // below.
    auto reading = [&provider]() { return read_key(provider); };
    Result<std::string> key = co_await rt::waiting(std::move(reading));
    // Only success matters here; the key used for redaction is the one that comes back with the
    // reply.
    if (!key) co_return fail(std::move(key.error()));
  }
  const auto system = instructions(task);
  if (!system) co_return fail(system.error());
  Result<KeyedReply> reply = co_await ask_json(std::move(provider), std::string(*system), std::move(input));
  if (!reply) co_return fail(std::move(reply.error()));
  co_return finish_fill(reply->text, reply->key);
}

// Builds one text from four headed sections, with the owner's words last. The state is indented by
// 2 and the history written compactly (-1). A value that can't be written leaves its heading with
// nothing below it.
std::string chat_input(std::string_view message, const Json& state, const Json& history) {
  std::string out = "BACKGROUND KNOWLEDGE (for answering questions; never invent beyond it):\n";
  out += background_block(owner_stance());
  out += "\n\nCURRENT STATE:\n";
  out += json_text_or_empty(state, 2);
  out += "\n\nRECENT CONVERSATION:\n";
  out += json_text_or_empty(history, -1);
  out += "\n\nOWNER SAYS:\n";
  out += trim_white(message);
  return out;
}

rt::Task<Result<Json>> ai_chat(std::string provider, std::string message, Json state, Json history) {
  // The message is only read here, not moved, because the screening at the end needs it again. The
  // headings make the input non-blank even for a blank message, so ai_fill's blank check does not
  // stop a chat.
  std::string input = chat_input(message, state, history);
  Result<Json> answer = co_await ai_fill(std::move(provider), std::string(kSetupChatTask), std::move(input));
  if (!answer) co_return answer;
  // The state carries order notes and other people's words: a send or a tile
  // the model drew from them must not pass for the owner's own request.
  co_return zibo_agent::screen_chat_answer(std::move(*answer), message);
}

// Checks the question first, then gets the provider order, then tries. An empty order ends with
// kNoKeys before `step` or any request runs.
rt::Task<Result<Json>> ai_ask_owner_limited(std::string provider, std::string question, Json owner,
                                            BeforeAsk step) {
  if (trim_white(question).empty()) co_return fail(std::string(kBlankOwnerQuestion));
  auto ordering = [&provider]() { return try_order(provider, Audience::Owner); };
  std::vector<std::string> order = co_await rt::waiting(std::move(ordering));
  if (order.empty()) co_return fail(std::string(kNoKeys));
  std::string system = owner_system(owner);
  // Adapts the caller's step, which takes no argument, to the hook that receives a provider id. An
  // empty step counts as success, which is what ai_ask_owner relies on.
  BeforeAttempt before = [step = std::move(step)](std::string) -> rt::Task<Result<void>> {
    if (!step) co_return Result<void>();
    co_return co_await step();
  };
  // system and question are copied into each ai_raw call rather than moved, so a further attempt
  // still finds them whole. The captures live in the closure, not in the coroutine frame, so the
  // closure must outlive every task it starts.
  Attempt attempt = [system = std::move(system), question = std::move(question)](
                        std::string id) -> rt::Task<Result<std::string>> {
    co_return co_await ai_raw(std::move(id), system, question);
  };
  Result<Attempted> done = co_await run_attempts(std::move(order), std::move(before), std::move(attempt));
  if (!done) co_return fail(std::move(done.error()));
  Json answer = Json::object();
  // Names the provider reported by run_attempts, which need not be the one the caller asked for.
  answer["provider"] = std::move(done->provider);
  answer["text"] = std::move(done->reply);
  co_return answer;
}

rt::Task<Result<Json>> ai_ask_owner(std::string provider, std::string question, Json owner) {
  co_return co_await ai_ask_owner_limited(std::move(provider), std::move(question), std::move(owner), BeforeAsk{});
}

void register_task_commands(lib::Table& table) {
  table.task("ai_fill", {"provider", "task", "input"},
             [](std::string provider, std::string task, std::string input) -> rt::Task<Result<Json>> {
               co_return co_await ai_fill(std::move(provider), std::move(task), std::move(input));
             });
  table.task("ai_chat", {"provider", "message", "state", "history"},
             [](std::string provider, std::string message, Json state, Json history) -> rt::Task<Result<Json>> {
               co_return co_await ai_chat(std::move(provider), std::move(message), std::move(state),
                                          std::move(history));
             });
  table.task("ai_ask_owner", {"provider", "question", "owner"},
             [](std::string provider, std::string question,
                std::optional<Json> owner) -> rt::Task<Result<Json>> {
               // GCC 12 mishandles a conditional's temporary inside a coroutine: plain statements.
               Json data;
               // Without an owner argument, data stays JSON null and is passed on as such.
               if (owner) data = std::move(*owner);
               co_return co_await ai_ask_owner(std::move(provider), std::move(question), std::move(data));
             });
}

}  // namespace ai
