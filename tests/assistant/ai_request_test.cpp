// One request to one provider: the bytes each request shape sends, what each
// kind of answer becomes, the key kept out of every text and every second
// host, and the providers' own official clients reading the same answers.
#include "assistant/ai_request.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_provider_world.h"
#include "common/json.h"
#include "support/oracle.h"

namespace ai_request_test {
namespace {

using ai_world::key_of;
using ai_world::run;
using ai_world::World;
using doubles::HttpReply;
using doubles::ProviderDouble;

constexpr const char* kMask = "[키 가림]";

// ---- What goes out ----

struct Sent {
  const char* provider;
  bool limited;
  const char* target;
  const char* body;
};

TEST(AiRawLimited, SendsEachShapeWithItsMembersInOrder) {
  const Sent cases[] = {
      {"anthropic", false, "/v1/messages",
       R"({"model":"claude-sonnet-5","max_tokens":600,"system":"S","messages":[{"role":"user","content":"Q"}]})"},
      {"anthropic", true, "/v1/messages",
       R"({"model":"claude-sonnet-5","max_tokens":600,"system":"S","messages":[{"role":"user","content":"Q"}]})"},
      {"google", false, "/v1beta/models/gemini-3.8-flash:generateContent",
       R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":"Q"}]}]})"},
      {"google", true, "/v1beta/models/gemini-3.8-flash:generateContent",
       R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":"Q"}]}],)"
       R"("generationConfig":{"maxOutputTokens":600}})"},
      {"openai", false, "/v1/chat/completions",
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}]})"},
      {"openai", true, "/v1/chat/completions",
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}],)"
       R"("max_tokens":600})"},
      {"groq", false, "/openai/v1/chat/completions",
       R"({"model":"openai/gpt-oss-120b","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}]})"},
      {"xai", true, "/xai/v1/chat/completions",
       R"({"model":"grok-4","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}],)"
       R"("max_tokens":600})"},
      {"meta", false, "/meta/v1/chat/completions",
       R"({"model":"muse-spark-1.3","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + (c.limited ? " limited" : ""));
    World w;
    w.save_key(c.provider);
    w.provider.anthropic(HttpReply::json(ProviderDouble::anthropic_message("A")));
    w.provider.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("A")));
    for (const char* prefix : {"/v1", "/openai/v1", "/xai/v1", "/meta/v1"}) {
      w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("A")), prefix);
    }
    auto reply = run(ai::ai_raw_limited(c.provider, "S", "Q", c.limited));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, "A");
    const auto got = w.provider.last(c.target);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("content-type"), "application/json");
    const std::string key = key_of(c.provider);
    if (std::string(c.provider) == "anthropic") {
      EXPECT_EQ(got.header("x-api-key"), key);
      EXPECT_EQ(got.header("anthropic-version"), "2023-06-01");
      EXPECT_EQ(got.header("authorization"), "");
    } else if (std::string(c.provider) == "google") {
      EXPECT_EQ(got.header("x-goog-api-key"), key);
      EXPECT_EQ(got.header("authorization"), "");
    } else {
      EXPECT_EQ(got.header("authorization"), "Bearer " + key);
      EXPECT_EQ(got.header("x-api-key"), "");
    }
    EXPECT_EQ(w.provider.requests().size(), 1u);
  }
}

TEST(AskJson, AsksEveryShapeForJson) {
  const Sent cases[] = {
      {"anthropic", false, "/v1/messages",
       R"({"model":"claude-sonnet-5","max_tokens":1500,"system":"S","messages":[{"role":"user","content":" in "}]})"},
      {"google", false, "/v1beta/models/gemini-3.8-flash:generateContent",
       R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":" in "}]}],)"
       R"("generationConfig":{"responseMimeType":"application/json"}})"},
      {"openai", false, "/v1/chat/completions",
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":" in "}],)"
       R"("response_format":{"type":"json_object"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    World w;
    w.save_key(c.provider);
    w.provider.anthropic(HttpReply::json(ProviderDouble::anthropic_message("{}")));
    w.provider.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("{}")));
    w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("{}")));
    auto reply = run(ai::ask_json(c.provider, "S", " in "));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->text, "{}");
    EXPECT_EQ(reply->key, key_of(c.provider));
    EXPECT_EQ(w.provider.last(c.target).body, c.body);
  }
}

TEST(AskPhoto, SendsThePhotoFirstToAnthropicAndGeminiAndLastInChat) {
  const Sent cases[] = {
      {"anthropic", false, "/v1/messages",
       R"({"model":"claude-sonnet-5","max_tokens":4000,"system":"S","messages":[{"role":"user","content":[)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0K"}},)"
       R"({"type":"text","text":"이 명단을 표로 옮겨 주세요."}]}]})"},
      {"google", false, "/v1beta/models/gemini-3.8-flash:generateContent",
       R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[)"
       R"({"inline_data":{"mime_type":"image/png","data":"iVBORw0K"}},{"text":"이 명단을 표로 옮겨 주세요."}]}],)"
       R"("generationConfig":{"responseMimeType":"application/json"}})"},
      {"openai", false, "/v1/chat/completions",
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":[)"
       R"({"type":"text","text":"이 명단을 표로 옮겨 주세요."},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0K"}}]}],)"
       R"("response_format":{"type":"json_object"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    World w;
    w.save_key(c.provider);
    w.provider.anthropic(HttpReply::json(ProviderDouble::anthropic_message("{}")));
    w.provider.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("{}")));
    w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("{}")));
    auto reply = run(ai::ask_photo(c.provider, "S", "image/png", "iVBORw0K", "이 명단을 표로 옮겨 주세요."));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(w.provider.last(c.target).body, c.body);
  }
}

TEST(AiRawLimited, RefusesBeforeAnyRequestWithoutAKeyOrAKnownProvider) {
  World w;
  // Ids are exact: a capitalised one is as unknown as a made-up one.
  for (const char* id : {"Anthropic", "nobody", ""}) {
    auto reply = run(ai::ai_raw(id, "S", "Q"));
    ASSERT_FALSE(reply.has_value()) << id;
    EXPECT_EQ(reply.error(), "알 수 없는 제공자입니다.");
  }
  for (const char* id : {"anthropic", "google", "openai", "groq", "xai", "meta"}) {
    auto reply = run(ai::ai_raw(id, "S", "Q"));
    ASSERT_FALSE(reply.has_value()) << id;
    EXPECT_EQ(reply.error(), "API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.") << id;
  }
  auto custom = run(ai::ai_raw("custom", "S", "Q"));
  ASSERT_FALSE(custom.has_value());
  EXPECT_EQ(custom.error(), "커스텀 제공자가 설정되지 않았습니다.");
  EXPECT_TRUE(w.provider.requests().empty());
}

// ---- What comes back ----

struct Answered {
  const char* what;
  HttpReply reply;
  bool ok;
  const char* text;  // the reply, or the error's start
};

TEST(AiRawLimited, ReadsEveryKindOfAnswer) {
  std::vector<Answered> cases = {
      {"text", HttpReply::json(ProviderDouble::anthropic_message("안녕하세요")), true, "안녕하세요"},
      {"empty content list", HttpReply::json({{"content", nlohmann::ordered_json::array()}}), true, ""},
      {"no reply path", HttpReply::json({{"id", "x"}}), true, ""},
      {"first block not text", HttpReply::json(Json::parse(R"({"content":[{"type":"tool_use","text":5}]})")),
       true, ""},
      {"provider error", ProviderDouble::anthropic_error(401, "authentication_error", "invalid x-api-key"),
       false, "제공자 오류: invalid x-api-key"},
      {"error message not text", HttpReply::json({{"error", {{"message", 5}}}}, 400), false,
       "제공자 오류: 알 수 없음"},
      {"error a plain string", HttpReply::json({{"error", "overloaded"}}, 529), false,
       "제공자 오류: 알 수 없음"},
      {"error null on 200", HttpReply::json({{"error", nullptr}}), false, "제공자 오류: 알 수 없음"},
      // A refusal without "error" is no blank success: it must let the
      // fallback go on to the next provider.
      {"500 with {}", HttpReply::json(nlohmann::ordered_json::object(), 500), false, "제공자 오류: HTTP 500"},
      {"429 with a body", HttpReply::json(Json::parse(R"({"content":[{"text":"busy"}]})"), 429), false,
       "제공자 오류: HTTP 429"},
      {"redirect", ProviderDouble::redirect("https://127.0.0.1:1/v1/messages"), false,
       "제공자 오류: HTTP 307"},
      {"html page", ProviderDouble::html(502), false, "응답을 읽지 못했습니다: "},
      {"not JSON on 200", HttpReply::text("ok"), false, "응답을 읽지 못했습니다: "},
      {"huge body", ProviderDouble::huge(9u << 20), false, "응답을 읽지 못했습니다: "},
      {"closed without answer",
       [] {
         HttpReply r;
         r.close_without_answer = true;
         return r;
       }(),
       false, "연결하지 못했습니다: "},
  };
  World w;
  w.save_key("anthropic");
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.provider.anthropic(c.reply);
    auto reply = run(ai::ai_raw("anthropic", "S", "Q"));
    if (c.ok) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(*reply, c.text);
    } else {
      ASSERT_FALSE(reply.has_value()) << *reply;
      EXPECT_TRUE(reply.error().starts_with(c.text)) << reply.error();
    }
  }
}

TEST(AiRawLimited, ReadsGeminiAndChatReplyPaths) {
  World w;
  w.save_key("google");
  w.save_key("openai");
  w.provider.gemini("gemini-3.8-flash",
                    HttpReply::json(Json::parse(R"({"candidates":[{"content":{"parts":[{"text":7}]}}]})")));
  w.provider.chat(HttpReply::json(Json::parse(R"({"choices":[{"message":{"content":null}}]})")));
  EXPECT_EQ(run(ai::ai_raw("google", "S", "Q")).value(), "");
  EXPECT_EQ(run(ai::ai_raw("openai", "S", "Q")).value(), "");
  w.provider.gemini("gemini-3.8-flash",
                    ProviderDouble::gemini_error(400, "API key not valid.", "INVALID_ARGUMENT"));
  w.provider.chat(ProviderDouble::openai_error(401, "Incorrect API key provided.", "invalid_api_key"));
  EXPECT_EQ(run(ai::ai_raw("google", "S", "Q")).error(), "제공자 오류: API key not valid.");
  EXPECT_EQ(run(ai::ai_raw("openai", "S", "Q")).error(), "제공자 오류: Incorrect API key provided.");
}

TEST(AiRawLimited, AStalledProviderEndsAtTheTimeLimit) {
  World w;
  w.save_key("anthropic");
  ai_endpoint::set_limit_cap(std::chrono::milliseconds(300));
  w.provider.anthropic(HttpReply::stall());
  auto stalled = run(ai::ai_raw("anthropic", "S", "Q"));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().starts_with("연결하지 못했습니다: ")) << stalled.error();
  // Headers in, then the body never comes: the answer was not read whole.
  HttpReply slow = HttpReply::json(ProviderDouble::anthropic_message("late"));
  slow.stall_after_headers = std::chrono::hours(24);
  w.provider.anthropic(slow);
  auto cut = run(ai::ai_raw("anthropic", "S", "Q"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with("응답을 읽지 못했습니다: ") ||
              cut.error().starts_with("연결하지 못했습니다: "))
      << cut.error();
}

// ---- The key stays here ----

TEST(AiRawLimited, MasksTheKeyAndItsEndsInRepliesAndErrors) {
  World w;
  w.save_key("openai");
  const std::string key = key_of("openai");
  const std::string first8 = key.substr(0, 8);
  const std::string last8 = key.substr(key.size() - 8);
  // A provider that quotes back what it got, as some refusals do.
  w.provider.on_request("POST", "/v1/chat/completions", [&](const doubles::HttpRequest& r) {
    const std::string got = r.header("authorization").substr(7);
    return ProviderDouble::openai_error(401,
                                        "Incorrect API key provided: " + got + " (" + got.substr(0, 8) +
                                            "..." + got.substr(got.size() - 8) + ")",
                                        "invalid_api_key");
  });
  auto refused = run(ai::ai_raw("openai", "S", "Q"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::string("제공자 오류: Incorrect API key provided: ") + kMask + " (" + kMask +
                                 "..." + kMask + ")");
  w.provider.on_request("POST", "/v1/chat/completions", [&](const doubles::HttpRequest&) {
    return HttpReply::json(
        ProviderDouble::chat_completion("your key " + key + " ends " + last8 + " starts " + first8));
  });
  auto echoed = run(ai::ai_raw("openai", "S", "Q"));
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(*echoed, std::string("your key ") + kMask + " ends " + kMask + " starts " + kMask);
}

TEST(AiRawLimited, NeverCarriesTheKeyToAnotherHost) {
  World w;
  doubles::ProviderDouble elsewhere{doubles::SameCaAs{w.provider}};
  w.save_key("anthropic");
  w.save_key("openai");
  w.provider.anthropic(ProviderDouble::redirect(elsewhere.base_url() + "/v1/messages", 308));
  w.provider.chat(ProviderDouble::redirect(elsewhere.base_url() + "/v1/chat/completions", 302));
  w.provider.images(ProviderDouble::redirect(elsewhere.base_url() + "/v1/images/generations", 307));
  elsewhere.anthropic(HttpReply::json(ProviderDouble::anthropic_message("moved")));
  elsewhere.chat(HttpReply::json(ProviderDouble::chat_completion("moved")));
  elsewhere.images(HttpReply::json(ProviderDouble::openai_image("iVBORw0KGgoAAAANSUhEUg")));
  EXPECT_EQ(run(ai::ai_raw("anthropic", "S", "Q")).error(), "제공자 오류: HTTP 308");
  EXPECT_EQ(run(ai::ai_raw("openai", "S", "Q")).error(), "제공자 오류: HTTP 302");
  auto picture = run(ai::picture_request("openai", "gpt-image-2.5-flare", "a cat", key_of("openai")));
  ASSERT_FALSE(picture.has_value());
  EXPECT_EQ(picture.error(), "openai: HTTP 307");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(KeyFitsHeader, RefusesControlCharacters) {
  EXPECT_TRUE(ai::key_fits_header("sk-abc_DEF.123"));
  EXPECT_TRUE(ai::key_fits_header(""));
  for (const char* bad : {"sk\r\nX-Evil: 1", "sk\n", "sk\t1", "sk\x7f"}) {
    EXPECT_FALSE(ai::key_fits_header(bad)) << bad;
  }
  EXPECT_FALSE(ai::key_fits_header(std::string("a\0b", 3)));
}

TEST(AiRawLimited, AKeyThatWouldSplitAHeaderNeverLeaves) {
  World w;
  // An old plain key file, as earlier versions left them, edited by hand: its
  // first line is the key that is moved into the key store, and the line
  // break with what follows it never reaches a request.
  testing_support::write_file(w.app() / "openai.key", "test-openai-key-0123456789\r\nX-Evil: 1\n");
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("A")), "/v1");
  auto reply = run(ai::ai_raw("openai", "S", "Q"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_EQ(w.provider.requests().size(), 1u);
  const auto got = w.provider.requests().at(0);
  EXPECT_EQ(got.header("authorization"), "Bearer test-openai-key-0123456789");
  EXPECT_EQ(got.header("x-evil"), "");
  EXPECT_FALSE(std::filesystem::exists(w.app() / "openai.key"));
}

TEST(PictureRequest, SendsEachProvidersShapeAndNamesTheProviderInFailures) {
  World w;
  const std::string key = key_of("google");
  w.provider.images(HttpReply::json(ProviderDouble::openai_image("AAAA")));
  w.provider.gemini("gemini-3.1-flash-image",
                    HttpReply::json(ProviderDouble::gemini_image("image/png", "BBBB")));
  auto openai = run(ai::picture_request("openai", "gpt-image-2.5-flare", "고양이", key));
  ASSERT_TRUE(openai.has_value()) << openai.error();
  EXPECT_EQ((*openai)["data"][0]["b64_json"], "AAAA");
  const auto sent = w.provider.last("/v1/images/generations");
  EXPECT_EQ(sent.body, R"({"model":"gpt-image-2.5-flare","prompt":"고양이","size":"1024x1024","n":1})");
  EXPECT_EQ(sent.header("authorization"), "Bearer " + key);
  auto google = run(ai::picture_request("google", "gemini-3.1-flash-image", "고양이", key));
  ASSERT_TRUE(google.has_value()) << google.error();
  const auto gsent = w.provider.last(ProviderDouble::gemini_path("gemini-3.1-flash-image"));
  EXPECT_EQ(
      gsent.body,
      R"({"contents":[{"parts":[{"text":"고양이"}]}],"generationConfig":{"responseModalities":["TEXT","IMAGE"]}})");
  EXPECT_EQ(gsent.header("x-goog-api-key"), key);

  w.provider.images(ProviderDouble::openai_error(400, "Your key " + key + " cannot draw.", "bad"));
  EXPECT_EQ(run(ai::picture_request("openai", "m", "p", key)).error(),
            std::string("openai: Your key ") + kMask + " cannot draw.");
  w.provider.images(HttpReply::json({{"error", {{"code", 1}}}}, 400));
  EXPECT_EQ(run(ai::picture_request("openai", "m", "p", key)).error(), "openai: 알 수 없는 오류");
  w.provider.gemini("m", ProviderDouble::html(503));
  EXPECT_TRUE(run(ai::picture_request("google", "m", "p", key))
                  .error()
                  .starts_with("google: 응답을 읽지 못했습니다: "));
  const auto before = w.provider.requests().size();
  EXPECT_FALSE(run(ai::picture_request("openai", "m", "p", "sk\r\nX-Evil: 1")).has_value());
  EXPECT_EQ(w.provider.requests().size(), before);
}

// ---- The owner's custom endpoint ----

TEST(AiRawLimited, CustomEndpointSendsTheKeyOnlyWhenOneIsStored) {
  World w;
  doubles::ProviderDouble local{doubles::PlainHttp{}};
  local.chat(HttpReply::json(ProviderDouble::chat_completion("local")));
  w.save_custom(local.base_url() + "/v1", "llama3", "");
  auto keyless = run(ai::ai_raw_limited("custom", "S", "Q", true));
  ASSERT_TRUE(keyless.has_value()) << keyless.error();
  EXPECT_EQ(*keyless, "local");
  const auto plain = local.last("/v1/chat/completions");
  EXPECT_EQ(plain.header("authorization"), "");
  EXPECT_EQ(plain.body,
            R"({"model":"llama3","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}],)"
            R"("max_tokens":600})");

  const std::string key = "custom-key-0123456789abcdef";
  w.save_custom(w.provider.base_url() + "/gw/v1/", "my-model", key);
  w.provider.on_request("POST", "/gw/v1/chat/completions", [&](const doubles::HttpRequest& r) {
    return HttpReply::json(ProviderDouble::chat_completion("got " + r.header("authorization")));
  });
  auto keyed = run(ai::ai_raw("custom", "S", "Q"));
  ASSERT_TRUE(keyed.has_value()) << keyed.error();
  EXPECT_EQ(*keyed, std::string("got Bearer ") + kMask);
}

TEST(OpenaiCompatible, ChecksTheEndpointBeforeSending) {
  World w;
  auto client = ai_endpoint::client();
  ASSERT_TRUE(client.has_value());
  // Plain http with a key would send it in the clear.
  auto refused = run(
      ai::openai_compatible(*client, "http://127.0.0.1:9/v1", "m", "secret-key-0123456789", "S", "Q", false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ai_endpoint::kPlainHttp);
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("{\"a\":1}")));
  auto ok = run(ai::openai_compatible(*client, w.provider.base_url() + "/v1/", "m", "k-0123456789abcdef", "S",
                                      "Q", true));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(w.provider.last("/v1/chat/completions").body,
            R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"}],)"
            R"("response_format":{"type":"json_object"}})");
}

// ---- The official clients ----

// Each provider's own client and ours ask the same double: both requests
// must carry the same path, credentials and members, and both must read the
// same reply out of the same answer.
TEST(AiRawLimited, MatchesTheOfficialClients) {
  World w;
  for (const char* id : {"anthropic", "google", "openai"})
    w.save_key(id);
  w.provider.anthropic(HttpReply::json(ProviderDouble::anthropic_message("앤트로픽 답")));
  w.provider.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("제미니 답")));
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("오픈AI 답")));

  const std::string system = "You answer briefly.\n줄바꿈과 \"따옴표\"";
  const std::string user = "메뉴에 뭐가 있나요? <b>&</b>";
  struct Pair {
    const char* ours;
    const char* client;
    std::string base;
    std::string model;
    std::string target;
  };
  const Pair pairs[] = {
      {"anthropic", "anthropic", w.provider.base_url(), "claude-sonnet-5", "/v1/messages"},
      {"google", "google", w.provider.base_url(), "gemini-3.8-flash",
       ProviderDouble::gemini_path("gemini-3.8-flash")},
      {"openai", "openai", w.provider.base_url() + "/v1", "gpt-4o", "/v1/chat/completions"},
  };
  Json calls = Json::array();
  std::vector<std::string> ours;
  for (const auto& p : pairs) {
    auto reply = run(ai::ai_raw_limited(p.ours, system, user, true));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ours.push_back(*reply);
    Json call = {{"client", p.client}, {"base", p.base}, {"key", key_of(p.ours)}, {"model", p.model},
                 {"system", system},   {"user", user},   {"max_tokens", 600}};
    calls.push_back(call);
  }
  const auto mine = w.provider.requests();
  const Json out = oracle::run("ai_clients.mjs", {{"calls", calls}});
  const auto all = w.provider.requests();
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(pairs[i].ours);
    const auto& result = out["results"][i];
    ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
    EXPECT_EQ(result["text"], ours[i]);
    const auto& a = all[i];
    const auto& b = all[3 + i];
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.target, pairs[i].target);
    for (const char* h : {"x-api-key", "anthropic-version", "x-goog-api-key", "authorization"}) {
      EXPECT_EQ(a.header(h), b.header(h)) << h;
    }
    EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(b.body));
  }
}

TEST(AiRawLimited, ReadsRefusalsAsTheOfficialClientsDo) {
  World w;
  for (const char* id : {"anthropic", "google", "openai"})
    w.save_key(id);
  w.provider.anthropic(ProviderDouble::anthropic_error(401, "authentication_error", "invalid x-api-key"));
  w.provider.gemini("gemini-3.8-flash",
                    ProviderDouble::gemini_error(400, "API key not valid.", "INVALID_ARGUMENT"));
  w.provider.chat(ProviderDouble::openai_error(429, "Rate limit reached.", "rate_limit_exceeded"));
  Json calls = Json::array();
  calls.push_back({{"client", "anthropic"},
                   {"base", w.provider.base_url()},
                   {"key", key_of("anthropic")},
                   {"model", "claude-sonnet-5"},
                   {"system", "S"},
                   {"user", "Q"},
                   {"max_tokens", 600}});
  calls.push_back({{"client", "google"},
                   {"base", w.provider.base_url()},
                   {"key", key_of("google")},
                   {"model", "gemini-3.8-flash"},
                   {"system", "S"},
                   {"user", "Q"}});
  calls.push_back({{"client", "openai"},
                   {"base", w.provider.base_url() + "/v1"},
                   {"key", key_of("openai")},
                   {"model", "gpt-4o"},
                   {"system", "S"},
                   {"user", "Q"}});
  const Json out = oracle::run("ai_clients.mjs", {{"calls", calls}});
  const char* ids[] = {"anthropic", "google", "openai"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(ids[i]);
    const auto& result = out["results"][i];
    EXPECT_FALSE(result["ok"].get<bool>()) << result.dump();
    auto ours = run(ai::ai_raw(ids[i], "S", "Q"));
    ASSERT_FALSE(ours.has_value());
    // Google's client keeps only the status; the others give the provider's message.
    if (std::string(ids[i]) == "google") {
      EXPECT_EQ(result["status"], 400);
      EXPECT_EQ(ours.error(), "제공자 오류: API key not valid.");
    } else {
      ASSERT_TRUE(result["message"].is_string()) << result.dump();
      EXPECT_EQ(ours.error(), "제공자 오류: " + result["message"].get<std::string>());
    }
  }
}

// The task requests against the same clients: JSON replies, a photo, a picture.
TEST(AskJson, MatchesTheOfficialClients) {
  World w;
  for (const char* id : {"anthropic", "google", "openai"})
    w.save_key(id);
  w.provider.anthropic(HttpReply::json(ProviderDouble::anthropic_message("{\"rows\":[]}")));
  w.provider.gemini("gemini-3.8-flash", HttpReply::json(ProviderDouble::gemini_content("{\"a\":1}")));
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("{\"b\":2}")));
  w.provider.images(HttpReply::json(ProviderDouble::openai_image("iVBORw0KGgo=")));
  const std::string b64 = "iVBORw0KGgo=";
  const std::string line = "이 명단을 표로 옮겨 주세요.";

  ASSERT_TRUE(run(ai::ask_json("google", "S", "{\"x\":1}")).has_value());
  ASSERT_TRUE(run(ai::ask_json("openai", "S", "{\"x\":1}")).has_value());
  ASSERT_TRUE(run(ai::ask_photo("anthropic", "S", "image/png", b64, line)).has_value());
  ASSERT_TRUE(run(ai::ask_photo("openai", "S", "image/png", b64, line)).has_value());
  ASSERT_TRUE(
      run(ai::picture_request("openai", "gpt-image-2.5-flare", "고양이", key_of("openai"))).has_value());

  const Json photo_anthropic =
      Json::parse(R"([{"type":"image","source":{"type":"base64","media_type":"image/png",)"
                  R"("data":"iVBORw0KGgo="}},{"type":"text","text":")" +
                  line + "\"}]");
  const Json photo_chat =
      Json::parse(R"([{"type":"text","text":")" + line +
                  R"("},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}])");
  Json calls = Json::array();
  calls.push_back({{"client", "google"},
                   {"base", w.provider.base_url()},
                   {"key", key_of("google")},
                   {"model", "gemini-3.8-flash"},
                   {"system", "S"},
                   {"user", "{\"x\":1}"},
                   {"json", true}});
  calls.push_back({{"client", "openai"},
                   {"base", w.provider.base_url() + "/v1"},
                   {"key", key_of("openai")},
                   {"model", "gpt-4o"},
                   {"system", "S"},
                   {"user", "{\"x\":1}"},
                   {"json", true}});
  calls.push_back({{"client", "anthropic"},
                   {"base", w.provider.base_url()},
                   {"key", key_of("anthropic")},
                   {"model", "claude-sonnet-5"},
                   {"system", "S"},
                   {"user", photo_anthropic},
                   {"max_tokens", 4000}});
  calls.push_back({{"client", "openai"},
                   {"base", w.provider.base_url() + "/v1"},
                   {"key", key_of("openai")},
                   {"model", "gpt-4o"},
                   {"system", "S"},
                   {"user", photo_chat},
                   {"json", true}});
  calls.push_back({{"client", "openai"},
                   {"base", w.provider.base_url() + "/v1"},
                   {"key", key_of("openai")},
                   {"kind", "image"},
                   {"model", "gpt-image-2.5-flare"},
                   {"prompt", "고양이"}});
  const Json out = oracle::run("ai_clients.mjs", {{"calls", calls}});
  const auto all = w.provider.requests();
  ASSERT_EQ(all.size(), 10u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(out["results"][i]["ok"].get<bool>()) << out["results"][i].dump();
    const auto& a = all[i];
    const auto& b = all[5 + i];
    EXPECT_EQ(a.target, b.target);
    for (const char* h : {"x-api-key", "anthropic-version", "x-goog-api-key", "authorization"}) {
      EXPECT_EQ(a.header(h), b.header(h)) << h;
    }
    EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(b.body));
  }
  EXPECT_EQ(out["results"][4]["b64"], "iVBORw0KGgo=");
}

// The doubles' model lists and pictures are what the official clients read:
// a test that scripts them scripts what the providers send.
TEST(ProviderDouble, AnswersInShapesTheOfficialClientsRead) {
  World w;
  w.provider.on("GET", ProviderDouble::kAnthropicModelList,
                HttpReply::json(ProviderDouble::anthropic_models({"claude-sonnet-5", "claude-opus-5"})));
  w.provider.on("GET", ProviderDouble::models_path(),
                HttpReply::json(ProviderDouble::openai_models({"gpt-4o"})));
  w.provider.on("GET", ProviderDouble::kGeminiModelList,
                HttpReply::json(ProviderDouble::gemini_models({"gemini-3.8-flash"})));
  w.provider.gemini("gemini-3.1-flash-image",
                    HttpReply::json(ProviderDouble::gemini_image("image/webp", "UklGRg==")));
  Json calls = Json::array();
  calls.push_back(
      {{"client", "anthropic"}, {"kind", "models"}, {"base", w.provider.base_url()}, {"key", "k"}});
  calls.push_back(
      {{"client", "openai"}, {"kind", "models"}, {"base", w.provider.base_url() + "/v1"}, {"key", "k"}});
  calls.push_back({{"client", "google"}, {"kind", "models"}, {"base", w.provider.base_url()}, {"key", "k"}});
  calls.push_back({{"client", "google"},
                   {"kind", "image"},
                   {"base", w.provider.base_url()},
                   {"key", "k"},
                   {"model", "gemini-3.1-flash-image"},
                   {"prompt", "p"}});
  const Json out = oracle::run("ai_clients.mjs", {{"calls", calls}});
  EXPECT_EQ(out["results"][0]["ids"], Json::parse(R"(["claude-sonnet-5","claude-opus-5"])")) << out.dump();
  EXPECT_EQ(out["results"][1]["ids"], Json::parse(R"(["gpt-4o"])")) << out.dump();
  EXPECT_EQ(out["results"][2]["ids"], Json::parse(R"(["models/gemini-3.8-flash"])")) << out.dump();
  EXPECT_EQ(out["results"][3]["b64"], "UklGRg==") << out.dump();
  EXPECT_EQ(out["results"][3]["mime"], "image/webp") << out.dump();
  const auto sent = w.provider.last(ProviderDouble::gemini_path("gemini-3.1-flash-image"));
  EXPECT_EQ(nlohmann::json::parse(sent.body),
            nlohmann::json::parse(R"({"contents":[{"parts":[{"text":"p"}]}],)"
                                  R"("generationConfig":{"responseModalities":["TEXT","IMAGE"]}})"));
}

}  // namespace
}  // namespace ai_request_test
