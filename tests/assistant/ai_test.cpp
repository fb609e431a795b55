/*
 * Sends a command through the shared dispatch table, blocks on a future until the responder
 * delivers the answer, and checks that a missing task gets the common missing-key refusal.
 */
#include "assistant/ai.h"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"

namespace {

lib::Answer call(const std::string& name, Json args) {
  // Held by shared_ptr so the lambda stays copyable; std::promise itself can only be moved.
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  const auto& table = lib::commands();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args), lib::Responder([done](lib::Answer a) {
                                         done->set_value(std::move(a));
                                       })}));
  return answer.get();
}

TEST(AiRequests, a_request_without_its_task_is_refused_as_any_command_is) {
  const auto answer = call("ai_fill", {{"provider", "google"}, {"input", "{}"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), lib::missing_key_text("ai_fill", "task"));
}

}  // namespace
