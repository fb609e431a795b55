#include "assistant/ai_debate.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ai_provider_world.h"
#include "assistant/ai_answer.h"
#include "assistant/ai_text.h"
#include "common/json.h"
#include "shell/lib.h"

namespace {

using doubles::ProviderDouble;
using namespace std::chrono_literals;

class Debate : public ::testing::Test {
 protected:
  Result<Json> debate(std::string question) { return ai_world::run(ai::ai_debate(std::move(question))); }
  std::size_t asked() { return world.provider.requests().size(); }

  ai_world::World world;
};

TEST_F(Debate, a_blank_question_or_a_single_provider_sends_nothing) {
  world.save_key("anthropic");
  auto answer = debate(" \u3000\n");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "질문이 비어 있습니다.");
  answer = debate("가격을 올릴까요?");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "두 곳 이상의 API 키가 있어야 합니다. 설정에서 하나 더 넣어 주세요.");
  EXPECT_EQ(asked(), 0u);
}

TEST_F(Debate, the_first_two_of_the_owner_order_are_asked_at_once_with_the_same_texts) {
  world.save_key("anthropic");
  world.save_key("openai");
  world.save_key("xai");
  world.provider.anthropic(doubles::HttpReply::json(ProviderDouble::anthropic_message("올리세요.")));
  world.provider.chat(doubles::HttpReply::json(ProviderDouble::chat_completion("그대로 두세요.")));
  world.provider.chat(doubles::HttpReply::json(ProviderDouble::chat_completion("xai")), "/xai/v1");
  // Neither answers until both have asked.
  world.provider.gather(2, 20s);
  const std::string question = "  가격을 올릴까요?\n";
  const auto answer = debate(question);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      R"({"a":{"provider":"anthropic","text":"올리세요."},"b":{"provider":"openai","text":"그대로 두세요."}})");
  EXPECT_EQ(world.provider.peak_in_flight(), 2u);
  EXPECT_EQ(world.provider.count(ProviderDouble::chat_path("/xai/v1")), 0u);
  const std::string system = std::string(ai::kDebateInstruction) + ai::background_block(ai::owner_stance());
  EXPECT_EQ(ai::debate_system(), system);
  const Json anthropic = world.provider.bodies(ProviderDouble::kMessages).at(0);
  EXPECT_EQ(anthropic["system"], system);
  EXPECT_EQ(anthropic["messages"][0]["content"], question);
  const Json openai = world.provider.bodies(ProviderDouble::chat_path()).at(0);
  EXPECT_EQ(openai["messages"][0]["content"], system);
  EXPECT_EQ(openai["messages"][1]["content"], question);
  EXPECT_FALSE(openai.contains("max_tokens"));
}

TEST_F(Debate, a_side_that_fails_carries_its_error_and_no_provider) {
  const std::string key = ai_world::key_of("anthropic");
  world.save_key("anthropic");
  world.save_key("openai");
  world.provider.anthropic(
      ProviderDouble::anthropic_error(401, "authentication_error", "invalid x-api-key " + key));
  world.provider.chat(doubles::HttpReply::json(ProviderDouble::chat_completion("그대로 두세요.")));
  const auto answer = debate("가격을 올릴까요?");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"a":{"provider":"","error":"제공자 오류: invalid x-api-key [키 가림]"},)"
                            R"("b":{"provider":"openai","text":"그대로 두세요."}})");
}

TEST_F(Debate, two_failed_sides_are_still_an_answer) {
  world.save_key("anthropic");
  world.save_key("openai");
  world.provider.anthropic(ProviderDouble::html(502));
  world.provider.chat(ProviderDouble::openai_error(429, "slow down", "rate_limit_exceeded"));
  const auto answer = debate("가격을 올릴까요?");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["a"]["provider"], "");
  EXPECT_TRUE((*answer)["a"]["error"].get<std::string>().starts_with("응답을 읽지 못했습니다: "))
      << answer->dump();
  EXPECT_EQ((*answer)["b"].dump(), R"({"provider":"","error":"제공자 오류: slow down"})");
}

TEST(DebateCommand, is_a_task_of_one_question) {
  const auto* entry = lib::commands().find("ai_debate");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Task);
  EXPECT_EQ(entry->keys, (std::vector<std::string>{"question"}));
}

}  // namespace
