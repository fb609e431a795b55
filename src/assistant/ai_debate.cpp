/*
 * Puts one question to the first two providers in the owner's order and returns both outcomes in
 * one JSON object. The checks come first, then the two requests run together, and each reply, text
 * or error, becomes one side of the answer.
 */
#include "assistant/ai_debate.h"

#include <cstdint>
#include <vector>

#include "assistant/ai_answer.h"
#include "assistant/ai_chars.h"
#include "assistant/ai_order.h"
#include "assistant/ai_request.h"
#include "assistant/ai_text.h"
#include "common/json.h"

namespace ai {
namespace {

// A failed reply still gives an ordinary object, so one side's error does not fail the whole
// debate.
Json side(const std::string& provider, Reply reply) {
  Json out = Json::object();
  if (reply) {
    out["provider"] = provider;
    out["text"] = std::move(*reply);
  } else {
    // The page shows a question mark for a side that did not answer.
    out["provider"] = "";
    out["error"] = std::move(reply.error());
  }
  return out;
}

}  // namespace

std::string debate_system() {
  return std::string(kDebateInstruction) + background_block(owner_stance());
}

rt::Task<Result<Json>> ai_debate(std::string question) {
  if (chars::blank(question)) co_return fail(std::string(kEmptyQuestion));
  auto order_job = [] { return try_order("", Audience::Owner); };
  const std::vector<std::string> order = co_await rt::waiting(std::move(order_job));
  // order[0] and order[1] are read below, so a shorter list must stop here. A third provider is
  // not asked.
  if (order.size() < 2) co_return fail(std::string(kDebateNeedsTwo));

  // Both at once; neither waits for nor sees the other.
  const std::string system = debate_system();
  std::vector<rt::Task<Reply>> asks;
  asks.push_back(ai_raw(order[0], system, question));
  asks.push_back(ai_raw(order[1], system, question));
  std::vector<Reply> replies = co_await rt::when_all(std::move(asks));
  Json answer = Json::object();
  answer["a"] = side(order[0], std::move(replies[0]));
  answer["b"] = side(order[1], std::move(replies[1]));
  co_return answer;
}

}  // namespace ai
