// Shop answers and the provider fallback loop.
//
// The customer-facing answer about the shop, and the loop every
// multi-provider task shares: try the providers of an order strictly one
// after another, let a step run before each attempt (the phone routes charge
// their budget permit there), and stop at the first reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace ai {

inline constexpr std::string_view kEmptyQuestion = "질문이 비어 있습니다.";
inline constexpr std::string_view kNoKeys = "API 키가 하나도 없습니다. 설정에서 넣어 주세요.";
// Follows the number of providers tried; the last error text follows it.
inline constexpr std::string_view kAllFailed = "곳 모두 실패했습니다. 마지막 이유: ";

// Run before each attempt with the provider id; an error ends the loop at once.
using BeforeAttempt = std::function<rt::Task<Result<void>>(std::string provider)>;
// One attempt with one provider.
using Attempt = std::function<rt::Task<Result<std::string>>(std::string provider)>;

struct Attempted {
  std::string provider;            // the one that answered
  std::string reply;               // its reply, possibly empty
  std::vector<std::string> tried;  // in order, the answering one last
};

// A step that always lets the attempt go ahead.
BeforeAttempt always_go();

// Tries `order` in turn: step, then attempt; the first reply ends the loop.
// Every failed attempt moves on; a failed step ends the call with its text.
// When all fail: the count tried, kAllFailed and the last error.
rt::Task<Result<Attempted>> run_attempts(std::vector<std::string> order, BeforeAttempt step, Attempt attempt);

// The question without Unicode white space at both ends (a phone keyboard's
// ideographic space included); blank questions are refused with
// kEmptyQuestion wherever they arrive.
std::string_view trim_question(std::string_view question);

// "SHOP INFORMATION:\n", the information pretty-printed, "\n\nCUSTOMER
// QUESTION:\n" and the trimmed question. The system text is customer_system().
std::string shop_answer_user(std::string_view question, const Json& shop);

// The answer of one provider, uncapped: a blank question fails before any key
// is read; the key store's and the request's texts come back unchanged.
rt::Task<Result<std::string>> ai_answer(std::string provider, std::string question, Json shop);

// The answer with provider fallback over the customer order that starts with
// `provider`, running `step` before each attempt: {"text", "provider",
// "tried"}. kNoKeys when no provider has a usable key.
rt::Task<Result<Json>> ai_answer_any_limited(std::string provider, std::string question, Json shop,
                                             BeforeAttempt step);
// The same without a step (the desktop command).
rt::Task<Result<Json>> ai_answer_any(std::string provider, std::string question, Json shop);

// The commands ai_answer and ai_answer_any.
void register_answer_commands(lib::Table& table);

}  // namespace ai
