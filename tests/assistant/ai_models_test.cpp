// Model choice: reading versions out of model ids, picking each family's
// newest, the owner's and the automatic choices with their fall-backs, the
// refresh against the provider doubles, and the owner's saves.
#include "assistant/ai_models.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai_endpoint_fixture.h"
#include "assistant/ai_order.h"
#include "common/atomic_file.h"
#include "support/command.h"

namespace ai_endpoint_test {
namespace {

using doubles::HttpReply;
using doubles::ProviderDouble;
using testing_support::read_file;
using testing_support::write_file;

// A "models/" in front is dropped before the prefix is matched. After the prefix comes a major
// number of up to seven digits, then perhaps a minor one, and what is left is the rest.
// "claude-sonnet-4-5-20250929" gives 4, 5 and "-20250929".
TEST(ModelVersions, read_major_minor_and_rest) {
  struct Case {
    const char* id;
    const char* prefix;
    std::optional<ai::ModelVersion> want;
  };
  // A dot allows a minor number of up to seven digits, while after a hyphen 5 counts but 100, 0709
  // and a date do not and stay in the rest. An eight-digit major number gives no version at all,
  // and an eight-digit minor one falls back to 0 with its text kept in the rest. "models/" alone
  // has nothing left to match its prefix.
  const Case cases[] = {
      {"claude-sonnet-4-5-20250929", "claude-sonnet-", ai::ModelVersion{4, 5, "-20250929"}},
      {"claude-sonnet-4-20250514", "claude-sonnet-", ai::ModelVersion{4, 0, "-20250514"}},
      {"gpt-4.1", "gpt-", ai::ModelVersion{4, 1, ""}},
      {"gpt-4o", "gpt-", ai::ModelVersion{4, 0, "o"}},
      {"models/gemini-2.5-flash", "gemini-", ai::ModelVersion{2, 5, "-flash"}},
      {"grok-4-0709", "grok-", ai::ModelVersion{4, 0, "-0709"}},
      {"grok-4-100", "grok-", ai::ModelVersion{4, 0, "-100"}},
      {"gpt-4.12345678", "gpt-", ai::ModelVersion{4, 0, ".12345678"}},
      {"gpt-4.1234567", "gpt-", ai::ModelVersion{4, 1234567, ""}},
      {"gpt-1234567", "gpt-", ai::ModelVersion{1234567, 0, ""}},
      {"gpt-12345678", "gpt-", std::nullopt},
      {"gpt-image-1", "gpt-", std::nullopt},
      {"models/", "models/", std::nullopt},
      {"claude-opus-4-1", "claude-sonnet-", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::parse_ver(c.id, c.prefix), c.want) << c.id;
}

TEST(ModelVersions, the_newest_of_each_family_wins) {
  struct Case {
    const char* provider;
    std::vector<std::string> ids;
    std::optional<std::string> chat;
    std::optional<std::string> image;
  };
  // The version decides first: gpt-image-1.5 beats gpt-image-1-mini. Within one version the suffix
  // decides, so an undated chat id beats its dated form, and among the image ids "-flare" beats
  // "-mini", which beats the plain name. Ids with a suffix outside the family are passed over,
  // which is why gpt-4o and gpt-5-mini alone give no chat model. Answers come without "models/".
  const Case cases[] = {
      {"anthropic",
       {"claude-sonnet-4-20250514", "claude-sonnet-4-5-20250929", "claude-sonnet-4-5", "claude-opus-4-1"},
       "claude-sonnet-4-5",
       std::nullopt},
      {"anthropic", {"claude-sonnet-4-5-20250929"}, "claude-sonnet-4-5-20250929", std::nullopt},
      {"openai", {"gpt-4o", "gpt-4.1", "gpt-5-mini", "gpt-5"}, "gpt-5", std::nullopt},
      {"openai", {"gpt-4o", "gpt-5-mini"}, std::nullopt, std::nullopt},
      {"xai", {"grok-4-0709", "grok-3", "grok-4"}, "grok-4", std::nullopt},
      {"xai", {"grok-4-100"}, std::nullopt, std::nullopt},
      {"google",
       {"models/gemini-2.5-flash", "models/gemini-2.0-flash-001", "models/gemini-2.5-pro"},
       "gemini-2.5-flash",
       std::nullopt},
      {"google", {"models/gemini-3.1-flash-image", "models/gemini-2.5-flash-image"}, std::nullopt,
       "gemini-3.1-flash-image"},
      {"openai", {"gpt-image-1", "gpt-image-1-mini"}, std::nullopt, "gpt-image-1-mini"},
      {"openai", {"gpt-image-1", "gpt-image-1-mini", "gpt-image-1.5"}, std::nullopt, "gpt-image-1.5"},
      {"openai", {"gpt-image-2-mini", "gpt-image-2-flare", "gpt-image-2"}, std::nullopt, "gpt-image-2-flare"},
      {"groq", {"gpt-5", "grok-4"}, std::nullopt, std::nullopt},
      {"custom", {"gpt-5"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + Json(c.ids).dump());
    // Both pickers get the same list, so a row also shows that an image id is not taken for a chat
    // model, nor the reverse.
    EXPECT_EQ(ai::pick_latest(c.provider, c.ids), c.chat);
    EXPECT_EQ(ai::pick_latest_image(c.provider, c.ids), c.image);
  }
}

TEST(ModelVersions, on_a_full_tie_the_earlier_id_stays) {
  EXPECT_EQ(ai::pick_latest("google", {"models/gemini-2.5-flash", "gemini-2.5-flash"}), "gemini-2.5-flash");
  // "gpt-5.0" and "gpt-5" both read as major 5, minor 0 and no rest, so just their position in the
  // list can decide.
  EXPECT_EQ(ai::pick_latest("openai", {"gpt-5.0", "gpt-5"}), "gpt-5.0");
}

TEST(ModelVersions, usable_ids) {
  // Letters, digits, slash, colon, underscore, hyphen and single dots pass, up to 80 characters.
  // The row of 81 sits one past the limit, and the final newline shows that the end of the text is
  // checked too.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gpt-4o", true},          {"openai/gpt-oss-120b", true}, {"a:b_c.d", true},
      {std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {"", false},
      {"a..b", false},           {"gpt 5", false},              {"모델", false},
      {"gpt-5\n", false},
  };
  for (const auto& [id, ok] : cases)
    EXPECT_EQ(ai::usable_model_id(id), ok) << id;
}

class ModelChoice : public EndpointWorld {};

TEST_F(ModelChoice, the_owner_then_the_automatic_then_the_built_in_choice) {
  // With no choice files yet, the built-in defaults answer. "custom" has no default and
  // "Anthropic" is not a known id, so both give an empty text.
  EXPECT_EQ(ai::model_for("anthropic"), "claude-sonnet-5");
  EXPECT_EQ(ai::model_for("custom"), "");
  EXPECT_EQ(ai::model_for("Anthropic"), "");
  EXPECT_EQ(ai::image_model_for("google"), "gemini-3.1-flash-image");
  EXPECT_EQ(ai::image_model_for("openai"), "gpt-image-2.5-flare");
  // A provider without an image model of its own still gets an answer, the same one as "openai".
  EXPECT_EQ(ai::image_model_for("anthropic"), "gpt-image-2.5-flare");

  // Spaces around a name are trimmed, but one inside it makes the name unusable, and the number
  // given for "xai" is not a text. Each bad entry falls back for its own provider and leaves the
  // others alone.
  write_file(file("models-auto.json"),
             R"({"openai": " gpt-5 ", "google": "gemini 4", "google_image": "gemini-4-flash-image", "xai": 7})");
  EXPECT_EQ(ai::model_for("openai"), "gpt-5");
  EXPECT_EQ(ai::model_for("google"), "gemini-3.8-flash");  // unusable automatic choice
  EXPECT_EQ(ai::model_for("xai"), "grok-4");
  EXPECT_EQ(ai::image_model_for("google"), "gemini-4-flash-image");

  write_file(file("models.json"),
             R"({"openai": "gpt-4.1", "anthropic": "my model", "xai": "  ", "groq": "a..b", "custom": "llama3"})");
  EXPECT_EQ(ai::model_for("openai"), "gpt-4.1");
  // An unusable owner choice gives the default, not the automatic choice.
  write_file(file("models-auto.json"), R"({"anthropic": "claude-sonnet-4-5"})");
  EXPECT_EQ(ai::model_for("anthropic"), "claude-sonnet-5");
  EXPECT_EQ(ai::model_for("groq"), "openai/gpt-oss-120b");
  EXPECT_EQ(ai::model_for("custom"), "llama3");

  // A file that is not an object counts as holding no choices. The automatic file was rewritten
  // above without "openai", so the built-in default answers.
  write_file(file("models.json"), "[1, 2]");
  EXPECT_EQ(ai::model_for("openai"), "gpt-4o");
}

TEST_F(ModelChoice, model_settings_shows_each_built_in_provider) {
  write_file(file("models.json"), R"({"openai": "gpt-4.1"})");
  const Json settings = ai::model_settings();
  // The order of the members is part of the result. "custom" is left out; it has no default to
  // show.
  EXPECT_EQ(testing_support::keys_in_order(settings),
            (std::vector<std::string>{"anthropic", "openai", "google", "groq", "xai", "meta"}));
  EXPECT_EQ(settings["openai"], (Json{{"model", "gpt-4.1"}, {"default", "gpt-4o"}}));
  EXPECT_EQ(settings["meta"], (Json{{"model", "muse-spark-1.3"}, {"default", "muse-spark-1.3"}}));
}

TEST_F(ModelChoice, save_model_sets_in_place_and_a_blank_model_removes) {
  ASSERT_TRUE(ai::save_model("openai", " gpt-5 "));
  ASSERT_TRUE(ai::save_model("google", "gemini-3-flash"));
  ASSERT_TRUE(ai::save_model("custom", "llama3"));
  // Saving the same provider again replaces the value where it stands, so the member order stays
  // openai, google, custom.
  ASSERT_TRUE(ai::save_model("openai", "gpt-4.1"));
  EXPECT_EQ(Json::parse(read_file(file("models.json"))),
            Json::parse(R"({"openai": "gpt-4.1", "google": "gemini-3-flash", "custom": "llama3"})"));
  EXPECT_EQ(ai::model_for("custom"), "llama3");

  ASSERT_TRUE(ai::save_model("openai", "  "));
  // Taking openai out of openai, google, custom moves custom into the first place, hence the order
  // expected below.
  const Json after = Json::parse(read_file(file("models.json")));
  // The last member takes the removed one's place.
  EXPECT_EQ(testing_support::keys_in_order(after), (std::vector<std::string>{"custom", "google"}));
  // The file is indented by two spaces and ends in a newline.
  EXPECT_EQ(read_file(file("models.json")), after.dump(2) + "\n");

  EXPECT_EQ(ai::save_model("Anthropic", "x").error(), "알 수 없는 제공자입니다.");
}

TEST_F(ModelChoice, a_models_file_that_is_not_an_object_is_kept_aside) {
  write_file(file("models.json"), "[\"someone's list\"]");
  ASSERT_TRUE(ai::save_model("openai", "gpt-5"));
  EXPECT_EQ(Json::parse(read_file(file("models.json"))), (Json{{"openai", "gpt-5"}}));
  // Collected into a list, so the comparison also shows that exactly one copy was put aside, with
  // its bytes unchanged.
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(app.path()))
    if (entry.path().filename().string().starts_with("models.json.invalid-")) aside.push_back(read_file(entry.path()));
  EXPECT_EQ(aside, (std::vector<std::string>{"[\"someone's list\"]"}));
}

TEST_F(ModelChoice, saves_from_many_threads_all_land) {
  // One thread per provider, ten saves each, all into one file. A save has to keep the members
  // written by the other threads, so reading and writing must form one step; otherwise a provider
  // would vanish or fall back to an older value.
  const std::vector<std::string> providers = {"anthropic", "openai", "google", "groq", "xai", "meta", "custom"};
  std::vector<std::thread> threads;
  // p refers to an element of providers, which outlives the joined threads, so capturing it by
  // reference is sound.
  for (const auto& p : providers)
    threads.emplace_back([&p] {
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(ai::save_model(p, "model-" + std::to_string(i)));
    });
  for (auto& t : threads)
    t.join();
  const Json saved = Json::parse(read_file(file("models.json")));
  // Each thread saves its models in order, so its last one, "model-9", must be what remains.
  for (const auto& p : providers)
    EXPECT_EQ(saved.value(p, ""), "model-9") << p;
}

TEST_F(ModelChoice, the_commands_save_show_and_refresh) {
  lib::Table table;
  ai::register_endpoint_commands(table);
  const auto saved = testing_support::command(table, "save_model", {{"provider", "xai"}, {"model", " grok-5 "}});
  ASSERT_TRUE(saved) << saved.error();
  // A successful save answers null rather than the new settings; the caller asks for those with
  // model_settings.
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(testing_support::command(table, "save_model", {{"provider", "x"}, {"model", "m"}}).error(),
            "알 수 없는 제공자입니다.");
  const auto shown = testing_support::command(table, "model_settings");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["xai"], (Json{{"model", "grok-5"}, {"default", "grok-4"}}));
  const auto refreshed = testing_support::command(table, "ai_models_refresh");
  ASSERT_TRUE(refreshed);
  // No key was stored in this test, so the refresh has no provider to ask and gives an empty
  // object.
  EXPECT_EQ(*refreshed, Json::object());
}

class ModelRefresh : public EndpointWorld {};

TEST_F(ModelRefresh, learns_each_keyed_providers_newest_models) {
  for (const auto* p : {"google", "anthropic", "openai", "xai"})
    store_key(p);
  // Starts with an older choice, which has to be replaced, and a member that belongs to no
  // provider, which has to survive.
  write_file(file("models-auto.json"), R"({"xai": "grok-3", "note": "kept"})");
  provider.on("GET", ProviderDouble::kGeminiModelList,
              HttpReply::json(ProviderDouble::gemini_models({"gemini-2.5-flash", "gemini-3-flash-image"})));
  provider.on("GET", ProviderDouble::kAnthropicModelList,
              HttpReply::json(ProviderDouble::anthropic_models({"claude-sonnet-4-5-20250929", "claude-opus-4-1"})));
  provider.on("GET", "/v1/models",
              HttpReply::json(ProviderDouble::openai_models({"gpt-5", "gpt-image-1", "gpt-image-1-mini"})));
  provider.on("GET", "/xai/v1/models", HttpReply::json(ProviderDouble::openai_models({"grok-4", "grok-4-0709"})));

  // Chat and image models come from the same list, and an image model is filed under the provider
  // id plus "_image". The gemini list gives both "google" and "google_image".
  const Json got = ai::refresh_models();
  const Json want = Json::parse(R"({"xai": "grok-4", "note": "kept", "google": "gemini-2.5-flash",
      "google_image": "gemini-3-flash-image", "anthropic": "claude-sonnet-4-5-20250929", "openai": "gpt-5",
      "openai_image": "gpt-image-1-mini"})");
  EXPECT_EQ(got, want);
  // The returned object and the written file have to agree, so a caller can use the answer without
  // reading the file again.
  EXPECT_EQ(Json::parse(read_file(file("models-auto.json"))), want);
  EXPECT_EQ(ai::model_for("openai"), "gpt-5");

  // The providers expect the key in different headers: two have one of their own, while "xai" uses
  // a bearer token.
  EXPECT_EQ(provider.last(ProviderDouble::kGeminiModelList).header("x-goog-api-key"), sample_keys().at("google"));
  const auto anthropic = provider.last(ProviderDouble::kAnthropicModelList);
  EXPECT_EQ(anthropic.header("x-api-key"), sample_keys().at("anthropic"));
  EXPECT_EQ(anthropic.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(provider.last("/xai/v1/models").header("authorization"), "Bearer " + sample_keys().at("xai"));
}

TEST_F(ModelRefresh, a_provider_that_fails_keeps_its_entries) {
  store_key("openai");
  store_key("google");
  write_file(file("models-auto.json"), R"({"openai": "gpt-4.1", "google": "gemini-2.0-flash"})");
  // One provider answers with a page that is not JSON and the other with a refusal. Neither ends
  // the refresh, and the earlier entries come back unchanged instead of being cleared.
  provider.on("GET", "/v1/models", ProviderDouble::html(502));
  provider.on("GET", ProviderDouble::kGeminiModelList, ProviderDouble::gemini_error(403, "denied", "PERMISSION"));
  const Json got = ai::refresh_models();
  EXPECT_EQ(got, Json::parse(R"({"openai": "gpt-4.1", "google": "gemini-2.0-flash"})"));
}

TEST_F(ModelRefresh, with_no_keys_it_writes_an_empty_object) {
  EXPECT_EQ(ai::refresh_models(), Json::object());
  // The file is written even when nothing was learned, so it exists after any successful refresh
  // with no keys.
  EXPECT_EQ(Json::parse(read_file(file("models-auto.json"))), Json::object());
  EXPECT_TRUE(provider.requests().empty());
}

// A model list carries the key in a header: the program must not carry it
// to whatever host a redirect names.
TEST_F(ModelRefresh, never_follows_a_redirect_with_the_key) {
  // A second server that records what reaches it, so a followed redirect would leave a trace.
  doubles::ProviderDouble elsewhere{doubles::SameCaAs{provider}};
  for (const auto* p : {"google", "anthropic", "openai", "xai"})
    store_key(p);
  const auto away = [&](const std::string& target) {
    // Status 307 asks the client to repeat the same request at the new address, so a client that
    // followed it could send the headers along.
    return ProviderDouble::redirect(elsewhere.base_url() + target, 307);
  };
  provider.on("GET", ProviderDouble::kGeminiModelList, away(ProviderDouble::kGeminiModelList));
  provider.on("GET", ProviderDouble::kAnthropicModelList, away(ProviderDouble::kAnthropicModelList));
  provider.on("GET", "/v1/models", away("/v1/models"));
  provider.on("GET", "/xai/v1/models", away("/xai/v1/models"));
  (void)ai::refresh_models();
  // Four requests, one per stored key, show that the lists were really asked for; without this the
  // empty log below would prove nothing.
  EXPECT_EQ(provider.requests().size(), 4u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ModelRefresh, two_refreshes_at_once_leave_one_whole_file) {
  store_key("openai");
  provider.on("GET", "/v1/models", HttpReply::json(ProviderDouble::openai_models({"gpt-5"})));
  // Both refreshes work on the same file at once. Whichever finishes last, the result must be one
  // complete object.
  std::thread other([] { (void)ai::refresh_models(); });
  (void)ai::refresh_models();
  other.join();
  EXPECT_EQ(Json::parse(read_file(file("models-auto.json"))), (Json{{"openai", "gpt-5"}}));
  // Temporary files have to be gone after both writers are done, or each refresh could leave one
  // more in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(app.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace ai_endpoint_test
