#include "assistant/ai.h"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/lib.h"

namespace {

lib::Answer call(const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  const auto& table = lib::commands();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args), lib::Responder([done](lib::Answer a) {
                                         done->set_value(std::move(a));
                                       })}));
  return answer.get();
}

TEST(AiRequests, without_a_provider_both_requests_answer_the_no_provider_sentence) {
  const std::string sentence =
      "AI 도우미가 아직 설정되지 않았어요. 설정 › AI 에서 제공자를 고른 뒤 다시 해 주세요.";
  const struct {
    const char* name;
    Json args;
  } cases[] = {
      {"ai_read_image",
       {{"provider", "anthropic"}, {"task", "cert_roster_photo"}, {"image", "data:image/jpeg;base64,/9j/"}}},
      {"ai_read_image", {{"provider", nullptr}, {"task", "cert_roster_photo"}, {"image", ""}}},
  };
  for (const auto& c : cases) {
    const auto* entry = lib::commands().find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, lib::Kind::Task) << c.name;
    const auto answer = call(c.name, c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), sentence) << c.name;
  }
}

TEST(AiRequests, a_request_without_its_task_is_refused_as_any_command_is) {
  const auto answer = call("ai_fill", {{"provider", "google"}, {"input", "{}"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), lib::missing_key_text("ai_fill", "task"));
}

}  // namespace
