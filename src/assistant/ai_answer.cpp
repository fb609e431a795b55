/*
 * Answers a customer's question about the shop, with one provider or with fallback over several.
 * ai_answer_any_limited() gets the order of providers and gives run_attempts() a closure over
 * ai_answer(), which checks the question and the key before it sends anything through ai_raw().
 * The step passed in runs before each attempt and can end the whole call, while a failed attempt
 * only moves on to the next provider.
 */
#include "assistant/ai_answer.h"

#include <utility>

#include "assistant/ai_key_read.h"
#include "assistant/ai_order.h"
#include "assistant/ai_request.h"
#include "assistant/ai_text.h"
#include "common/json.h"
#include "common/text.h"

namespace ai {

std::string_view trim_question(std::string_view question) {
  return text::trim_white_space(question);
}

std::string shop_answer_user(std::string_view question, const Json& shop) {
  std::string user = "SHOP INFORMATION:\n";
  // With the replace handler, invalid UTF-8 in the shop data becomes a replacement character; the
  // default handler would throw here.
  user += shop.dump(2, ' ', false, Json::error_handler_t::replace);
  user += "\n\nCUSTOMER QUESTION:\n";
  user += trim_question(question);
  return user;
}

BeforeAttempt always_go() {
  return [](std::string) -> rt::Task<Result<void>> { co_return Result<void>(); };
}

rt::Task<Result<Attempted>> run_attempts(std::vector<std::string> order, BeforeAttempt step,
                                         Attempt attempt) {
  std::vector<std::string> tried;
  std::string last_error;
  for (const auto& provider : order) {
    Result<void> go = co_await step(provider);
    if (!go) co_return fail(std::move(go.error()));
    // Recorded only once the step has agreed, so a provider the step refused is not counted. If
    // three attempts fail, the error starts with "3" and ends with the third one's reason.
    tried.push_back(provider);
    Result<std::string> reply = co_await attempt(provider);
    if (reply) {
      Attempted done;
      done.provider = provider;
      done.reply = std::move(*reply);
      done.tried = std::move(tried);
      co_return done;
    }
    last_error = std::move(reply.error());
  }
  co_return fail(std::to_string(tried.size()) + std::string(kAllFailed) + last_error);
}

rt::Task<Result<std::string>> ai_answer(std::string provider, std::string question, Json shop) {
  if (trim_question(question).empty()) co_return fail(std::string(kEmptyQuestion));
  // The key is read here only to fail early with a clear text; "custom" goes on without this
  // check.
  if (provider != "custom") {
    auto reading = [&provider]() { return read_stored_key(provider); };
    Result<std::string> key = co_await rt::waiting(std::move(reading));
    if (!key) co_return fail(std::move(key.error()));
    const bool empty = key->empty();
    // Only whether the key is empty matters here, so the text is wiped before either way out.
    secret::wipe(*key);
    if (empty) co_return fail(std::string(kEmptyKey));
  }
  std::string user = shop_answer_user(question, shop);
  co_return co_await ai_raw(std::move(provider), customer_system(), std::move(user));
}

rt::Task<Result<Json>> ai_answer_any_limited(std::string provider, std::string question, Json shop,
                                             BeforeAttempt step) {
  auto ordering = [&provider]() { return try_order(provider, Audience::Customer); };
  std::vector<std::string> order = co_await rt::waiting(std::move(ordering));
  if (order.empty()) co_return fail(std::string(kNoKeys));
  // Question and shop are captured by reference: they live in this coroutine's frame, which stays
  // suspended until run_attempts() has finished. Each attempt gets its own copy, since ai_answer()
  // takes them by value.
  Attempt attempt = [&question, &shop](std::string id) -> rt::Task<Result<std::string>> {
    return ai_answer(std::move(id), question, shop);
  };
  Result<Attempted> done = co_await run_attempts(std::move(order), std::move(step), std::move(attempt));
  if (!done) co_return fail(std::move(done.error()));
  Json tried = Json::array();
  for (auto& id : done->tried)
    tried.push_back(std::move(id));
  Json answer = Json::object();
  answer["text"] = std::move(done->reply);
  answer["provider"] = std::move(done->provider);
  answer["tried"] = std::move(tried);
  co_return answer;
}

rt::Task<Result<Json>> ai_answer_any(std::string provider, std::string question, Json shop) {
  co_return co_await ai_answer_any_limited(std::move(provider), std::move(question), std::move(shop),
                                           always_go());
}

void register_answer_commands(lib::Table& table) {
  table.task("ai_answer", {"provider", "question", "shopContext"},
             [](std::string provider, std::string question, Json shop) -> rt::Task<Result<Json>> {
               Result<std::string> reply =
                   co_await ai_answer(std::move(provider), std::move(question), std::move(shop));
               if (!reply) co_return fail(std::move(reply.error()));
               co_return Json(std::move(*reply));
             });
  table.task("ai_answer_any", {"provider", "question", "shopContext"},
             [](std::string provider, std::string question, Json shop) -> rt::Task<Result<Json>> {
               co_return co_await ai_answer_any(std::move(provider), std::move(question), std::move(shop));
             });
}

}  // namespace ai
