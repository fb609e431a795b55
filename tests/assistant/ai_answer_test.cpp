// Shop answers: the provider fallback loop on its own, then the answer with
// one provider and with fallback against the provider doubles, through the
// commands as the page calls them.
#include "assistant/ai_answer.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/ai_provider_world.h"
#include "assistant/ai_text.h"
#include "common/json.h"
#include "support/command.h"

namespace ai_answer_test {
namespace {

using ai_world::run;
using ai_world::World;
using doubles::HttpReply;
using doubles::ProviderDouble;

// ---- The loop on its own ----

struct Script {
  // Holds a scripted result for each provider id. Lookup uses at(), which throws on an unknown id,
  // so a test must script each id the loop can reach.
  std::map<std::string, Result<std::string>> replies;
  std::vector<std::string> asked;
  std::vector<std::string> stepped;
  // Empty by default, which equals none of the ids used here, so no step is refused unless a test
  // sets it.
  std::string refuse_step_at;
};

// The returned callable keeps a reference to the script, so the script must outlive the run. It
// records the id before looking up the reply, and failed attempts therefore show in the list too.
ai::Attempt scripted(Script& s) {
  return [&s](std::string id) -> rt::Task<Result<std::string>> {
    s.asked.push_back(id);
    co_return s.replies.at(id);
  };
}

// The id is recorded before the refusal is decided, so a refused provider appears among the steps
// but not among the attempts.
ai::BeforeAttempt stepping(Script& s) {
  return [&s](std::string id) -> rt::Task<Result<void>> {
    s.stepped.push_back(id);
    if (id == s.refuse_step_at) co_return fail("[AI_LIMIT] 잠시 후 다시 물어봐 주세요.");
    co_return Result<void>();
  };
}

// An empty string is still a value in the Result, so it ends the loop as a success. Here google
// fails, openai answers with nothing, and xai, which has a reply ready, is never reached.
TEST(RunAttempts, StopsAtTheFirstReplyEvenAnEmptyOne) {
  Script s;
  s.replies = {
      {"google", fail("연결하지 못했습니다: x")}, {"openai", std::string()}, {"xai", std::string("no")}};
  auto done = run(ai::run_attempts({"google", "openai", "xai"}, stepping(s), scripted(s)));
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->provider, "openai");
  EXPECT_EQ(done->reply, "");
  // The list of tried providers includes the one that answered, not just those that failed before
  // it.
  EXPECT_EQ(done->tried, (std::vector<std::string>{"google", "openai"}));
  EXPECT_EQ(s.asked, (std::vector<std::string>{"google", "openai"}));
}

// The summary carries the number of providers tried, 3 here, and the reason of the final one. The
// first two reasons are dropped.
TEST(RunAttempts, SummarisesWhenAllFailWithTheLastReasonOnly) {
  Script s;
  s.replies = {{"a", fail("첫째")}, {"b", fail("둘째")}, {"c", fail("셋째")}};
  auto done = run(ai::run_attempts({"a", "b", "c"}, ai::always_go(), scripted(s)));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "3곳 모두 실패했습니다. 마지막 이유: 셋째");
}

// A failing attempt moves the loop on, while a failing step ends it and its error comes back as it
// is, without the summary around it. Provider b would have answered, so only the refusal can
// explain the failure.
TEST(RunAttempts, AFailedStepEndsTheLoopAtOnce) {
  Script s;
  s.replies = {{"a", fail("첫째")}, {"b", std::string("ok")}};
  s.refuse_step_at = "b";
  auto done = run(ai::run_attempts({"a", "b"}, stepping(s), scripted(s)));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "[AI_LIMIT] 잠시 후 다시 물어봐 주세요.");
  EXPECT_EQ(s.asked, (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.stepped, (std::vector<std::string>{"a", "b"}));
}

// ---- Texts ----

TEST(ShopAnswerUser, PrettyPrintsAnyShopValueAndTrimsTheQuestion) {
  struct Case {
    Json shop;
    const char* question;
    const char* want;
  };
  // Values other than objects are printed as JSON too: a string keeps its quotes and null becomes
  // the word null. The third question is wrapped in U+3000, the ideographic space, which must go
  // as plain spaces do.
  const Case cases[] = {
      {Json::parse(R"({"name":"카페","menu":[{"n":"라떼","p":5000}]})"), "  영업해요?\n",
       "SHOP INFORMATION:\n{\n  \"name\": \"카페\",\n  \"menu\": [\n    {\n      \"n\": \"라떼\",\n"
       "      \"p\": 5000\n    }\n  ]\n}\n\nCUSTOMER QUESTION:\n영업해요?"},
      {Json("just a string"), "Q", "SHOP INFORMATION:\n\"just a string\"\n\nCUSTOMER QUESTION:\nQ"},
      {Json(42), "\u3000몇 시에 열어요?\u3000",
       "SHOP INFORMATION:\n42\n\nCUSTOMER QUESTION:\n몇 시에 열어요?"},
      {Json(nullptr), "Q", "SHOP INFORMATION:\nnull\n\nCUSTOMER QUESTION:\nQ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::shop_answer_user(c.question, c.shop), c.want);
}

// Only the ends are trimmed, so the U+2003 between the two syllables stays.
TEST(TrimQuestion, TrimsUnicodeWhiteSpaceAndKeepsBrokenBytes) {
  EXPECT_EQ(ai::trim_question(" \t\u3000\u00a0 \n"), "");
  EXPECT_EQ(ai::trim_question("\u2003가\u2003나\u2003"), "가\u2003나");
  // The bytes e3 80 begin the three-byte UTF-8 form of U+3000. Cut off before the third byte they
  // are no white space, and a trimmer that matched on a prefix would eat them.
  EXPECT_EQ(ai::trim_question("\xe3\x80 x \xe3"), "\xe3\x80 x \xe3");
  EXPECT_EQ(ai::trim_question(""), "");
}

// ---- One provider ----

lib::Table& answer_table() {
  static lib::Table table;
  // The initialiser of a local static runs once, so the commands are registered a single time
  // however many tests ask for the table.
  static bool once = (ai::register_answer_commands(table), true);
  (void)once;
  return table;
}

TEST(AiAnswer, ABlankQuestionFailsBeforeAnyKeyIsRead) {
  World w;  // no key stored: reading one would fail differently
  // The last question holds only an ideographic space and a newline, so blank is judged after the
  // Unicode trim and not by an ASCII check.
  for (const char* q : {"", "   ", "\u3000\n"}) {
    auto reply = run(ai::ai_answer("anthropic", q, Json::object()));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "질문이 비어 있습니다.");
  }
  EXPECT_TRUE(w.provider.requests().empty());
}

TEST(AiAnswer, AnswersTheKeyStoresRefusalsUnchanged) {
  World w;
  EXPECT_EQ(run(ai::ai_answer("openai", "Q", Json::object())).error(),
            "API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.");
  // Provider ids are compared with case: "OpenAI" is unknown although "openai" was recognised just
  // above and failed only for its key.
  EXPECT_EQ(run(ai::ai_answer("OpenAI", "Q", Json::object())).error(), "알 수 없는 제공자입니다.");
  EXPECT_EQ(run(ai::ai_answer("custom", "Q", Json::object())).error(),
            "커스텀 제공자가 설정되지 않았습니다.");
  EXPECT_TRUE(w.provider.requests().empty());
}

// An openai key is saved as well, yet the preferred custom endpoint has no fallback behind it. Its
// empty completion counts as an answer, as in the loop.
TEST(AiAnswerAny, APreferredCustomEndpointIsAskedAlone) {
  World w;
  w.save_key("openai");
  // A second double on plain HTTP stands for the custom endpoint, so a request that went to the
  // usual providers instead would show up in the world's own double.
  doubles::ProviderDouble local{doubles::PlainHttp{}};
  local.chat(HttpReply::json(ProviderDouble::chat_completion("")));
  w.save_custom(local.base_url() + "/v1", "llama3", "");
  auto answer = run(ai::ai_answer_any("custom", "Q", Json::object()));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"text":"","provider":"custom","tried":["custom"]})");
  EXPECT_TRUE(w.provider.requests().empty());
}

TEST(AiAnswer, SendsTheCustomerRulesAndTheShopUncapped) {
  World w;
  w.save_key("openai");
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("네, 9시에 열어요.")));
  // Going through the command table also checks the argument names the page sends, such as
  // shopContext, and that the question is trimmed on the way.
  auto answer = testing_support::command(
      answer_table(), "ai_answer",
      {{"provider", "openai"}, {"question", " 몇 시에 열어요? "}, {"shopContext", {{"open", "9"}}}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json("네, 9시에 열어요."));
  const auto body = Json::parse(w.provider.last("/v1/chat/completions").body);
  // The absence of max_tokens is what leaves the answer's length uncapped.
  EXPECT_FALSE(body.contains("max_tokens"));
  const std::string system = body["messages"][0]["content"];
  EXPECT_EQ(system, ai::customer_system());
  EXPECT_NE(system.find("YOUR STANCE (customer-facing only)"), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"],
            "SHOP INFORMATION:\n{\n  \"open\": \"9\"\n}\n\nCUSTOMER QUESTION:\n몇 시에 열어요?");
}

// ---- With fallback ----

TEST(AiAnswerAny, GoesOnPastEveryKindOfFailure) {
  // Google fails in each way a provider can; OpenAI answers.
  const std::pair<const char*, HttpReply> failures[] = {
      {"closed",
       [] {
         HttpReply r;
         r.close_without_answer = true;
         return r;
       }()},
      {"provider error", ProviderDouble::gemini_error(429, "Resource exhausted.", "RESOURCE_EXHAUSTED")},
      {"503 without error", HttpReply::json(Json::object(), 503)},
      {"html", ProviderDouble::html(502)},
  };
  for (const auto& [what, reply] : failures) {
    SCOPED_TRACE(what);
    // Each failure gets a new world, so saved keys, scripted replies and logged requests do not
    // carry over from the one before.
    World w;
    w.save_key("google");
    w.save_key("openai");
    w.provider.gemini("gemini-3.8-flash", reply);
    w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("안녕하세요")));
    auto answer =
        testing_support::command(answer_table(), "ai_answer_any",
                                 {{"provider", "google"}, {"question", "Q"}, {"shopContext", nullptr}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Comparing the dumped text pins the order of the keys and rules out additional ones, which
    // comparing fields one at a time would not.
    EXPECT_EQ(answer->dump(), R"({"text":"안녕하세요","provider":"openai","tried":["google","openai"]})");
  }
}

TEST(AiAnswerAny, SummarisesWhenEveryProviderFails) {
  World w;
  w.save_key("google");
  w.save_key("openai");
  w.provider.gemini("gemini-3.8-flash", ProviderDouble::gemini_error(400, "bad", "INVALID_ARGUMENT"));
  w.provider.chat(ProviderDouble::openai_error(401, "Incorrect API key provided.", "invalid_api_key"));
  // Two keys are saved, so the count in the summary is 2. The reason kept is that of openai, tried
  // after google.
  auto answer = run(ai::ai_answer_any("google", "Q", Json::object()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "2곳 모두 실패했습니다. 마지막 이유: 제공자 오류: Incorrect API key provided.");
}

// The blank question is not caught ahead of the loop: each provider's attempt fails on it in turn,
// so the error arrives inside the summary, still with no request sent.
TEST(AiAnswerAny, ABlankQuestionFailsEveryProviderWithoutARequest) {
  World w;
  w.save_key("google");
  w.save_key("openai");
  auto answer = run(ai::ai_answer_any("google", "  ", Json::object()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "2곳 모두 실패했습니다. 마지막 이유: 질문이 비어 있습니다.");
  EXPECT_TRUE(w.provider.requests().empty());
}

TEST(AiAnswerAny, NoUsableKeyAtAll) {
  World w;
  auto answer = run(ai::ai_answer_any("openai", "Q", Json::object()));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "API 키가 하나도 없습니다. 설정에서 넣어 주세요.");
}

TEST(AiAnswerAnyLimited, RunsTheStepBeforeEachRequestAndStopsWhenItRefuses) {
  World w;
  w.save_key("google");
  w.save_key("openai");
  w.provider.gemini("gemini-3.8-flash", ProviderDouble::gemini_error(500, "internal", "INTERNAL"));
  w.provider.chat(HttpReply::json(ProviderDouble::chat_completion("ok")));
  std::vector<std::pair<std::string, std::size_t>> seen;  // provider, requests sent before its step
  // Storing the request count at each step shows the order of events: 0 before google's step, then
  // 1 before openai's, so the step runs between the two requests and not for both up front.
  ai::BeforeAttempt step = [&](std::string id) -> rt::Task<Result<void>> {
    seen.emplace_back(id, w.provider.requests().size());
    if (id == "openai") co_return fail("[AI_LIMIT] 잠시 후 다시 물어봐 주세요.");
    co_return Result<void>();
  };
  auto answer = run(ai::ai_answer_any_limited("google", "Q", Json::object(), step));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "[AI_LIMIT] 잠시 후 다시 물어봐 주세요.");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"google", 0}, {"openai", 1}}));
  // The double has a good reply ready for openai, so a count of 1 shows that the refusal came
  // before the request was sent.
  EXPECT_EQ(w.provider.requests().size(), 1u);
}

}  // namespace
}  // namespace ai_answer_test
