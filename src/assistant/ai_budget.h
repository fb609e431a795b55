// The process-wide daily budget of AI requests. Only the handle that the phone
// server's shared state keeps exists so far; the budget's counting, its file
// "ai-usage.json" and its permits come with the AI keys and budget subsystem,
// which fills this type in.
#pragma once

#include <memory>

namespace ai_budget {

class Budget {};

// The one budget of the process, made on first use.
inline std::shared_ptr<Budget> shared() {
  static const std::shared_ptr<Budget> budget = std::make_shared<Budget>();
  return budget;
}

}  // namespace ai_budget
