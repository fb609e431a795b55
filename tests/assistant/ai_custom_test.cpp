// The owner's own endpoint: saving, clearing and re-saving it with and
// without a key, what a request reads back, and the device save's "custom"
// argument shapes.
#include "assistant/ai_custom.h"

#include <string>

#include <gtest/gtest.h>

#include "ai_endpoint_fixture.h"
#include "assistant/ai_order.h"
#include "support/command.h"

namespace ai_endpoint_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class CustomEndpoint : public EndpointWorld {
 protected:
  std::string stored_key() {
    auto lock = ai::lock_keys();
    EXPECT_TRUE(lock);
    auto read = ai::read_key_source_locked("custom");
    return read ? read->key : std::string();
  }
};

TEST_F(CustomEndpoint, saves_the_normalised_file_and_the_key) {
  const std::string key = sample_keys().at("custom");
  const auto saved = ai::save_custom_provider("  Shop AI ", " https://AI.example/v1/ ", " llama3 ", " " + key + "\n");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, std::nullopt);
  EXPECT_EQ(read_file(file("custom.json")),
            "{\n  \"label\": \"Shop AI\",\n  \"base_url\": \"https://ai.example/v1\",\n  \"model\": \"llama3\"\n}");
  EXPECT_EQ(testing_support::mode_of(file("custom.json")) & 0777, 0600u);
  EXPECT_EQ(stored_key(), key);
  const auto request = ai::custom_request_settings();
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->base_url, "https://ai.example/v1");
  EXPECT_EQ(request->model, "llama3");
  EXPECT_EQ(request->key, key);
  EXPECT_EQ(read_file(file("custom.json")).find(key), std::string::npos);
}

TEST_F(CustomEndpoint, a_blank_label_is_the_address) {
  ASSERT_TRUE(ai::save_custom_provider("  ", "http://localhost:11434/v1/", "llama3", ""));
  EXPECT_EQ(ai::custom_config(),
            (ai::CustomConfig{"http://localhost:11434/v1", "http://localhost:11434/v1", "llama3"}));
}

TEST_F(CustomEndpoint, a_stored_key_stays_only_with_the_same_https_address) {
  const std::string key = sample_keys().at("custom");
  ASSERT_TRUE(ai::save_custom_provider("", "https://ai.example/v1", "m", key));
  ASSERT_TRUE(ai::save_custom_provider("renamed", "https://ai.example/v1/", "m2", ""));
  EXPECT_EQ(stored_key(), key);
  ASSERT_TRUE(ai::save_custom_provider("", "https://other.example/v1", "m", ""));
  EXPECT_EQ(stored_key(), "");
  const auto request = ai::custom_request_settings();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->key, "");

  // Moving to plain http drops the key even when it stays on this network.
  ASSERT_TRUE(ai::save_custom_provider("", "https://10.0.0.2/v1", "m", key));
  ASSERT_TRUE(ai::save_custom_provider("", "http://10.0.0.2/v1", "m", ""));
  EXPECT_EQ(stored_key(), "");
}

TEST_F(CustomEndpoint, a_blank_address_clears_the_endpoint_and_its_key) {
  ASSERT_TRUE(ai::save_custom_provider("", "https://ai.example/v1", "m", sample_keys().at("custom")));
  for (int i = 0; i < 2; ++i) {
    const auto cleared = ai::save_custom_provider("x", "   ", "", "");
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(*cleared, std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(file("custom.json")));
  EXPECT_EQ(stored_key(), "");
  EXPECT_EQ(ai::custom_request_settings().error(), "커스텀 제공자가 설정되지 않았습니다.");
}

TEST_F(CustomEndpoint, refusals_change_nothing) {
  ASSERT_TRUE(ai::save_custom_provider("", "https://ai.example/v1", "m", sample_keys().at("custom")));
  const std::string before = read_file(file("custom.json"));
  struct Case {
    std::string base;
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"https://ai.example/v1", std::string(15, 'k'), "키가 너무 짧아요"},
      {"", std::string(15, 'k'), "키가 너무 짧아요"},
      {"https://ai.example/v1", "가나다라마바사아자차카타파하거", "키가 너무 짧아요"},
      {"http://localhost/v1", std::string(16, 'k'),
       "HTTP는 로컬·사설망의 키 없는 AI만 사용할 수 있습니다. 원격 AI는 HTTPS로 바꾸세요."},
      {"https://ai.example/v1?x", "", "AI 주소에서 아이디·비밀번호·물음표 뒤 값을 빼고 다시 저장하세요."},
  };
  for (const auto& c : cases) {
    const auto r = ai::save_custom_provider("", c.base, "m", c.key);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error(), c.want) << c.base;
  }
  EXPECT_EQ(read_file(file("custom.json")), before);
  EXPECT_EQ(stored_key(), sample_keys().at("custom"));
  EXPECT_TRUE(ai::save_custom_provider("", "https://ai.example/v1", "m", std::string(16, 'k')));
}

TEST_F(CustomEndpoint, a_file_that_breaks_the_rules_now_refuses_every_request) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {R"({"label": "x", "base_url": "https://ai.example/v1", "model": 5})", "커스텀 제공자가 설정되지 않았습니다."},
      {R"({"label": "x", "base_url": "https://ai.example/v1"})", "커스텀 제공자가 설정되지 않았습니다."},
      {"not json", "커스텀 제공자가 설정되지 않았습니다."},
      {R"({"label": "x", "base_url": "http://203.0.113.9/v1", "model": "m"})",
       "HTTP는 로컬·사설망의 키 없는 AI만 사용할 수 있습니다. 원격 AI는 HTTPS로 바꾸세요."},
      {R"({"label": "x", "base_url": "https://ai.example/v1", "model": ""})", "AI 서버에 설치된 모델 이름을 입력하세요."},
  };
  for (const auto& c : cases) {
    write_file(file("custom.json"), c.content);
    const auto r = ai::custom_request_settings();
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error(), c.want) << c.content;
  }
  // A hand-edited https address with a key kept: stored values pass the rules again.
  write_file(file("custom.json"), R"({"label": "x", "base_url": "https://ai.example/v1/", "model": "m", "extra": 1})");
  const auto ok = ai::custom_request_settings();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->base_url, "https://ai.example/v1");
}

TEST_F(CustomEndpoint, the_command_answers_its_warning_member) {
  lib::Table table;
  ai::register_endpoint_commands(table);
  const auto saved = testing_support::command(
      table, "save_custom_provider",
      {{"label", "Shop"}, {"baseUrl", "http://127.0.0.1:11434/v1"}, {"model", "llama3"}, {"key", ""}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"warning", nullptr}}));
  const auto missing = testing_support::command(table, "save_custom_provider", {{"label", "Shop"}});
  EXPECT_FALSE(missing);
}

TEST(DeviceCustomConfig, reads_an_object_or_an_array_of_three) {
  const auto read = [](const char* text) { return Json::parse(text).get<ai::DeviceCustomConfig>(); };
  const auto object = read(R"({"model": "m", "label": "l", "base_url": "b", "other": 1})");
  EXPECT_EQ(object.label, "l");
  EXPECT_EQ(object.base_url, "b");
  EXPECT_EQ(object.model, "m");
  const auto array = read(R"(["l", "b", "m"])");
  EXPECT_EQ(array.label, "l");
  EXPECT_EQ(array.model, "m");
  for (const char* bad : {R"(["l", "b"])", R"(["l", "b", "m", "x"])", R"({"label": "l", "base_url": "b"})",
                          R"(["l", "b", 3])", R"("l b m")"}) {
    EXPECT_ANY_THROW(read(bad)) << bad;
  }
}

}  // namespace
}  // namespace ai_endpoint_test
