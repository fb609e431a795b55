// Provider orders: the saved lists, the merged orders the page shows, the
// order a task tries; and the connection check with every outcome it names,
// as the page receives it through the command table.
#include "assistant/ai_order.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_endpoint_fixture.h"
#include "assistant/ai_custom.h"
#include "support/command.h"

namespace ai_endpoint_test {
namespace {

using doubles::HttpReply;
using doubles::ProviderDouble;
using testing_support::read_file;
using testing_support::write_file;
using Strings = std::vector<std::string>;

class Orders : public EndpointWorld {};

TEST_F(Orders, the_preferred_provider_leads_and_only_keyed_ones_follow) {
  store_key("openai");
  store_key("anthropic");
  store_key("groq");
  EXPECT_EQ(ai::try_order("openai", ai::Audience::Owner), (Strings{"openai", "anthropic", "groq"}));
  EXPECT_EQ(ai::try_order("", ai::Audience::Customer), (Strings{"groq", "openai", "anthropic"}));
  EXPECT_EQ(ai::try_order("xai", ai::Audience::Owner), (Strings{"anthropic", "openai", "groq"}));
  EXPECT_EQ(ai::try_order("Anthropic", ai::Audience::Owner), (Strings{"anthropic", "openai", "groq"}));
}

TEST_F(Orders, a_saved_list_leads_the_merged_order_repeats_and_all) {
  write_file(file("ai-order.json"), R"({"owner": ["meta", "meta", "openai", "chatgpt", 5]})");
  const Json read = ai::ai_order_read();
  EXPECT_EQ(read.dump(), Json::parse(R"({
      "customer": {"order": ["groq", "google", "xai", "openai", "anthropic", "meta"], "custom": false},
      "owner": {"order": ["meta", "meta", "openai", "anthropic", "xai", "google", "groq"], "custom": true}})")
                             .dump());
  for (const auto& [id, key] : sample_keys())
    if (id != "custom") store_key(id);
  EXPECT_EQ(ai::try_order("", ai::Audience::Owner), (Strings{"meta", "openai", "anthropic", "xai", "google", "groq"}));
}

TEST_F(Orders, custom_is_tried_alone_and_only_when_usable) {
  store_key("openai");
  EXPECT_EQ(ai::try_order("custom", ai::Audience::Owner), Strings{});
  // An https endpoint without a key cannot be used.
  ASSERT_TRUE(ai::save_custom_provider("", "https://ai.example/v1", "m", ""));
  EXPECT_EQ(ai::try_order("custom", ai::Audience::Owner), Strings{});
  ASSERT_TRUE(ai::save_custom_provider("", "http://192.168.0.20:11434/v1", "llama3", ""));
  EXPECT_EQ(ai::try_order("custom", ai::Audience::Customer), Strings{"custom"});
  // Neither default order holds it; a saved one may.
  EXPECT_EQ(ai::try_order("", ai::Audience::Owner), Strings{"openai"});
  ASSERT_TRUE(ai::ai_order_save(false, {"custom", "openai"}));
  EXPECT_EQ(ai::try_order("", ai::Audience::Owner), (Strings{"custom", "openai"}));
}

TEST_F(Orders, saving_sets_one_audience_and_an_empty_order_removes_it) {
  const auto saved = ai::ai_order_save(true, {"openai", "custom", "openai"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["customer"]["order"],
            Json::parse(R"(["openai", "custom", "openai", "groq", "google", "xai", "anthropic", "meta"])"));
  EXPECT_TRUE((*saved)["customer"]["custom"].get<bool>());
  ASSERT_TRUE(ai::ai_order_save(false, {"meta"}));
  EXPECT_EQ(Json::parse(read_file(file("ai-order.json"))),
            Json::parse(R"({"customer": ["openai", "custom", "openai"], "owner": ["meta"]})"));

  const auto reset = ai::ai_order_save(true, {});
  ASSERT_TRUE(reset);
  EXPECT_EQ((*reset)["customer"], Json::parse(R"({"order": ["groq", "google", "xai", "openai", "anthropic",
      "meta"], "custom": false})"));
  EXPECT_EQ(Json::parse(read_file(file("ai-order.json"))), Json::parse(R"({"owner": ["meta"]})"));

  EXPECT_EQ(ai::ai_order_save(false, {"openai", "gemini"}).error(), "알 수 없는 제공자입니다: gemini");
  EXPECT_EQ(Json::parse(read_file(file("ai-order.json"))), Json::parse(R"({"owner": ["meta"]})"));
}

TEST_F(Orders, a_file_that_is_not_json_is_replaced_whole) {
  write_file(file("ai-order.json"), R"({"owner": ["meta"])");
  ASSERT_TRUE(ai::ai_order_save(true, {"xai"}));
  EXPECT_EQ(Json::parse(read_file(file("ai-order.json"))), Json::parse(R"({"customer": ["xai"]})"));
}

TEST_F(Orders, the_commands_read_and_save) {
  lib::Table table;
  ai::register_endpoint_commands(table);
  const auto saved = testing_support::command(table, "ai_order_save", {{"customer", false}, {"order", {"xai"}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["owner"]["order"][0], "xai");
  const auto read = testing_support::command(table, "ai_order_read");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *saved);
}

class ConnectionCheck : public EndpointWorld {
 protected:
  lib::Table table;
  ConnectionCheck() { ai::register_endpoint_commands(table); }

  // What the page receives when the check fails, or null when it passed.
  Json check(const std::string& id) {
    const auto answer = testing_support::command(table, "ai_check_connection", {{"provider", id}});
    if (answer) {
      EXPECT_TRUE(answer->is_null());
      return nullptr;
    }
    return lib::failure_value(answer.error());
  }
};

TEST_F(ConnectionCheck, each_status_has_its_kind) {
  store_key("openai");
  const std::vector<std::pair<HttpReply, Json>> cases = {
      {HttpReply::json(ProviderDouble::openai_models({"gpt-5"})), nullptr},
      {HttpReply::text("", 204), nullptr},
      {ProviderDouble::openai_error(401, "bad key", "invalid_api_key"), {{"kind", "rejected"}, {"status", 401}}},
      {ProviderDouble::openai_error(400, "bad", "x"), {{"kind", "rejected"}, {"status", 400}}},
      {ProviderDouble::html(403), {{"kind", "rejected"}, {"status", 403}}},
      {ProviderDouble::openai_error(429, "slow down", "rate_limit"), {{"kind", "quota"}, {"status", 429}}},
      {ProviderDouble::html(503), {{"kind", "server"}, {"status", 503}}},
      {ProviderDouble::redirect("https://elsewhere.example/v1/models", 301), {{"kind", "http"}, {"status", 301}}},
      {HttpReply::text("gone", 404), {{"kind", "http"}, {"status", 404}}},
  };
  for (const auto& [reply, want] : cases) {
    provider.on("GET", "/v1/models", reply);
    EXPECT_EQ(check("openai"), want) << reply.status;
  }
  EXPECT_EQ(provider.last("/v1/models").header("authorization"), "Bearer " + sample_keys().at("openai"));
}

TEST_F(ConnectionCheck, asks_each_provider_where_and_how_it_expects) {
  for (const auto& [id, key] : sample_keys())
    if (id != "custom") store_key(id);
  const auto ok = HttpReply::json(Json::object());
  for (const auto* target : {"/v1beta/models", "/v1/models", "/xai/v1/models", "/meta/v1/models", "/openai/v1/models"})
    provider.on("GET", target, ok);
  for (const auto* id : {"google", "anthropic", "openai", "xai", "meta", "groq"})
    EXPECT_EQ(check(id), nullptr) << id;
  EXPECT_EQ(provider.last("/v1beta/models").header("x-goog-api-key"), sample_keys().at("google"));
  EXPECT_EQ(provider.last("/openai/v1/models").header("authorization"), "Bearer " + sample_keys().at("groq"));
  EXPECT_EQ(provider.last("/meta/v1/models").header("authorization"), "Bearer " + sample_keys().at("meta"));
  // Anthropic's and OpenAI's lists share a path: the last of the two is OpenAI's.
  const auto requests = provider.requests();
  const auto anthropic = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& r) { return !r.header("x-api-key").empty(); });
  ASSERT_NE(anthropic, requests.end());
  EXPECT_EQ(anthropic->target, "/v1/models");
  EXPECT_EQ(anthropic->header("x-api-key"), sample_keys().at("anthropic"));
  EXPECT_EQ(anthropic->header("anthropic-version"), "2023-06-01");
}

TEST_F(ConnectionCheck, failures_before_any_request) {
  EXPECT_EQ(check("openai"), (Json{{"kind", "storage"}}));  // no key stored reads as an empty key
  EXPECT_EQ(check("chatgpt"), (Json{{"kind", "storage"}}));
  EXPECT_EQ(check("custom"), (Json{{"kind", "setup"}}));
  store_key("xai");
  // A key carrying Anthropic's prefix, filed under OpenAI (the key commands refuse to save one).
  ASSERT_TRUE(keychain.set(ai::service(), ai::account_for("openai", 1), "sk-ant-api03-hhhhhhhhhhhhhhhhhhhh"));
  EXPECT_EQ(check("openai"), (Json{{"kind", "format"}}));
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(ConnectionCheck, a_silent_provider_times_out_and_a_closed_port_is_a_network_failure) {
  store_key("openai");
  ai_endpoint::set_limit_cap(std::chrono::milliseconds(2000));
  provider.on("GET", "/v1/models", HttpReply::stall());
  EXPECT_EQ(check("openai"), (Json{{"kind", "timeout"}}));

  std::uint16_t port = 0;
  const int fd = testing_support::bind_loopback(&port, false);  // bound, not listening: refused at once
  testing_support::EnvGuard closed{"SABLEWICK_AI_OPENAI_BASE", "https://127.0.0.1:" + std::to_string(port) + "/v1"};
  EXPECT_EQ(check("openai"), (Json{{"kind", "network"}}));
  ::close(fd);
}

TEST_F(ConnectionCheck, reads_only_the_status_of_a_slow_body) {
  store_key("openai");
  HttpReply slow = HttpReply::json(ProviderDouble::openai_models({"gpt-5"}));
  slow.stall_after_headers = std::chrono::hours(1);
  provider.on("GET", "/v1/models", slow);
  EXPECT_EQ(check("openai"), nullptr);
}

TEST_F(ConnectionCheck, a_keyless_local_endpoint_is_asked_without_authorization) {
  doubles::ProviderDouble local{doubles::PlainHttp{}};
  local.on("GET", "/v1/models", HttpReply::json(ProviderDouble::openai_models({"llama3"})));
  ASSERT_TRUE(ai::save_custom_provider("Shop AI", local.base_url() + "/v1/", "llama3", ""));
  EXPECT_EQ(check("custom"), nullptr);
  EXPECT_EQ(local.last("/v1/models").header("authorization"), "");

  // With a key over https the endpoint's own key goes along.
  provider.on("GET", "/custom/v1/models", HttpReply::json(Json::object()));
  ASSERT_TRUE(ai::save_custom_provider("", provider.base_url() + "/custom/v1", "m", sample_keys().at("custom")));
  EXPECT_EQ(check("custom"), nullptr);
  EXPECT_EQ(provider.last("/custom/v1/models").header("authorization"), "Bearer " + sample_keys().at("custom"));
}

}  // namespace
}  // namespace ai_endpoint_test
