// The phone's assistant routes through the router, against provider doubles:
// the customer question ("/api/ask"), the owner's or staff's question
// ("/api/owner-ask", sealed inner requests) and the owner's form-filling
// chat ("/api/admin/ai"). Every refusal row with its status and text, what
// each request charges to the daily budget, and the same routes over a real
// socket: "/api/ask" plain, the other two sealed by the Node sealer.
#include "server/ai_routes.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/ai_budget.h"
#include "assistant/ai_keys.h"
#include "desktop/app_lock.h"
#include "common/json.h"
#include "doubles/ai_provider_double.h"
#include "netns.h"
#include "phone_client.h"
#include "server/phone_router.h"
#include "serving.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace ai_routes_test {
namespace {

namespace fs = std::filesystem;
using doubles::HttpReply;
using doubles::ProviderDouble;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Three distinct 64-character tokens, one for each role. Tests for an unknown caller use 64 times
// 'f', so a new role token here must not take that letter.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');

constexpr std::int64_t kDay = 86'400;
// Seconds since the epoch at the middle of day 20,000: 20,000 * 86,400 + 43,200 = 1,728,043,200.
// Starting half a day from either midnight lets a test move the clock by minutes without crossing
// into a new day and clearing the counts.
constexpr std::int64_t kNoon = 20'000 * kDay + kDay / 2;

// The texts as the phone shows them.
const std::string kLimit = "[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.";
const std::string kStorage = "[AI_STORAGE] AI 사용량을 안전하게 저장하지 못했습니다. 설정 폴더를 확인하세요.";
const std::string kNoKeys = "API 키가 하나도 없습니다. 설정에서 넣어 주세요.";

// Takes a string rather than a char because the length tests repeat "가", which is three bytes in
// UTF-8. Five hundred of them are 1,500 bytes, so those tests show that the limit counts
// characters, not bytes.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Parses without exceptions. A body that is not JSON comes back as a discarded value, which the
// 422 test uses to show that the body reader's reason is plain text.
Json body_of(const Response& answer) {
  return Json::parse(answer.body, nullptr, false);
}

// When the body holds no error string, the whole body is returned in parentheses. That cannot
// equal an expected text by accident, and the failed expectation then prints what the route really
// answered.
std::string error_of(const Response& answer) {
  const Json body = body_of(answer);
  return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>()
                                                                                   : "(" + answer.body + ")";
}

// The keyring as a map, so keys stored by the tests never reach a real one.
class MapKeychain : public ai::Keychain {
 public:
  std::expected<std::string, keyring::Failure> get(const std::string& service, const std::string& account) override {
    std::lock_guard hold(mutex_);
    // The newline between service and account keeps pairs apart that would otherwise join to the
    // same key, such as "a" with "bc" and "ab" with "c". All three methods must build the key in
    // this same way.
    const auto it = items_.find(service + "\n" + account);
    if (it == items_.end()) return std::unexpected(keyring::Failure{keyring::Fault::no_object, "none"});
    return it->second;
  }
  std::expected<void, keyring::Failure> set(const std::string& service, const std::string& account,
                                            std::string_view key) override {
    std::lock_guard hold(mutex_);
    items_[service + "\n" + account] = std::string(key);
    return {};
  }
  std::expected<void, keyring::Failure> remove(const std::string& service, const std::string& account) override {
    std::lock_guard hold(mutex_);
    // erase returns the number of entries removed, so zero means there was nothing under that key,
    // and the caller gets the same fault as a get of a missing key.
    if (items_.erase(service + "\n" + account) == 0)
      return std::unexpected(keyring::Failure{keyring::Fault::no_object, "none"});
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// Common ground for all the tests: a shop with three role tokens, a budget on a clock the test
// moves by hand, and a router over both. Providers are two doubles, and every file lives in a
// temporary home. Tests pick a provider with choose(), script the double's reply, send a request
// through run(), then compare the answer with stored_counts().
class AiRoutes : public testing::Test {
 protected:
  AiRoutes() {
    // This hands out the address of a member, so the destructor has to withdraw it. The
    // destructor's body runs before the members are destroyed, which means the pointer is gone
    // before the map is.
    ai::use_keychain(&keychain);
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
    **state.remote_admin->lock() = false;
    Json shop = Json::object();
    shop["name"] = "라벤 카페";
    shop["menu"] = Json::array({Json{{"name", "라떼"}, {"price", 5000}}});
    **state.shop->lock() = shop;
    // Comes after the tokens and the shop are filled in, and builds both the budget and the first
    // router. Until this call router is null.
    reload_budget();
    // The owner's own endpoint on this computer, keyless, as the default provider.
    Json custom = Json::object();
    custom["label"] = "가게 서버";
    // The double's address is known only at run time, so the file is written for each test. The
    // routes add the chat path to this "/v1" base.
    custom["base_url"] = local.base_url() + "/v1";
    custom["model"] = "shop-model";
    testing_support::write_file(home.path() / "custom.json", custom.dump());
  }
  ~AiRoutes() override { ai::use_keychain(nullptr); }

  fs::path usage_file() const { return home.path() / "ai-usage.json"; }
  // The budget as a start would load it from the usage file, on the test's
  // clock. The router keeps its own copy of the state's handles, so it is
  // built again over the new budget.
  void reload_budget() {
    // The lambda reads the clock again at each call, so now->fetch_add() takes effect without a
    // reload. It captures the fixture itself, and the budget must therefore not be used after the
    // fixture is gone.
    state.budget = ai_budget::Budget::load(usage_file(), [this] { return now->load(); });
    router = server::build_phone_router(state);
  }
  // Another budget over the same file after the route ran: what a restart would read.
  std::pair<std::uint32_t, std::uint32_t> stored_counts() const {
    // Reads the file and not the running budget, so a charge that was counted in memory but not
    // written would show up as a mismatch. The pair is customer attempts first, then owner
    // attempts. The clock is copied as a number, which fixes the reading to the present test time.
    return ai_budget::Budget::load(usage_file(), [n = now->load()] { return n; })->counts();
  }
  // Writes through the handle that the router shares, so the next request sees the choice without
  // a new router. An empty string stands for no provider chosen.
  void choose(const std::string& provider) { **state.ai_provider->lock() = provider; }
  void key(const std::string& provider, const std::string& text) {
    testing_support::write_file(home.path() / (provider + ".key"), text);
    // fs::permissions replaces the whole mode by default, which leaves the key file readable and
    // writable by its owner alone (0600).
    fs::permissions(home.path() / (provider + ".key"), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Keys for three OpenAI-compatible providers, all on the keyed double.
  void three_keyed_providers() {
    // One double plays all three providers and tells them apart by path: "/v1" is openai,
    // "/xai/v1" is xai and "/openai/v1" is groq. A reply scripted for "/openai/v1" is therefore
    // groq's, while one scripted without a path is openai's.
    key("openai", "sk-openai-0123456789abcdef");
    key("xai", "xai-0123456789abcdef0123");
    key("groq", "gsk_0123456789abcdef0123");
  }

  // Blocks until the route has finished, so a test can look at the usage file and at the double's
  // requests right after the call.
  Response run(Request request) { return rt::block(router->run(std::move(request))); }

  static Request post(const std::string& path, const std::string& body) {
    Request request;
    request.method = "POST";
    request.target = path;
    // Host has to stay the first header, because ask_from() replaces it through headers.front().
    request.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
    request.body = body;
    request.peer = server::Peer{"192.168.0.20", 50000};
    return request;
  }
  // An inner request as the sealed route hands it on.
  static Request sealed(const std::string& path, const std::string& body, std::optional<std::string> token) {
    Request request = post(path, body);
    // An inner request carries no peer of its own. Whether it came from outside the shop is told
    // by outer_outside, which a test can set to true on the returned request.
    request.peer.reset();
    // Without a token the header is left out altogether, which is a different case from an unknown
    // token and is tested beside it.
    if (token) request.headers.push_back({"x-zulto-token", *token});
    request.sealed_inner = true;
    request.outer_outside = false;
    return request;
  }
  Response ask(const std::string& question) {
    // Built as JSON rather than pasted into a string, so quotes and line breaks in a question are
    // escaped.
    Json body = Json::object();
    body["question"] = question;
    return run(post("/api/ask", body.dump()));
  }
  // A customer's question from the client address `peer` naming `host`.
  Response ask_from(const std::string& peer, const std::string& host, std::vector<server::Header> extra = {}) {
    Request request = post("/api/ask", R"({"question":"영업해요?"})");
    request.peer = server::Peer{peer, 50000};
    // Replaces the Host that post() put first. Address and host are changed together because a
    // tunnel request arrives from loopback and is recognisable only by its headers.
    request.headers.front().value = host;
    for (auto& header : extra) request.headers.push_back(std::move(header));
    return run(std::move(request));
  }
  Response owner_ask(const std::string& question, std::optional<std::string> token = kOwner) {
    Json body = Json::object();
    body["question"] = question;
    return run(sealed("/api/owner-ask", body.dump(), std::move(token)));
  }
  static std::string chat_body(const std::string& provider, const std::string& message) {
    Json body = Json::object();
    body["provider"] = provider;
    body["message"] = message;
    // Both state and history have to be present even when there is nothing in them: a body without
    // history is refused with 422, as the chat refusal test shows.
    body["state"] = Json::parse(R"({"shop":{"name_ko":"라벤 카페","description":""},"menu":[]})");
    body["history"] = Json::array();
    return body.dump();
  }
  Response chat(const std::string& provider, const std::string& message, std::optional<std::string> token = kOwner) {
    return run(sealed("/api/admin/ai", chat_body(provider, message), std::move(token)));
  }

  // Declaration order matters from here on. The guards take their values from home and keyed, so
  // these two must come first. Destruction runs in reverse: the router and the state go first,
  // then the environment is restored, and only then do the doubles stop and the directory
  // disappear.
  TempDir home;
  EnvGuard env{"ZULTO_VEZAV_HOME", home.path().string()};
  // Speaks plain HTTP and needs no key, unlike the double below, whose CA file has to be named in
  // the environment before the routes can reach it.
  ProviderDouble local{doubles::PlainHttp{}};
  ProviderDouble keyed;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", keyed.ca_file().string()};
  EnvGuard openai_base{"SABLEWICK_AI_OPENAI_BASE", keyed.base_url() + "/v1"};
  EnvGuard xai_base{"SABLEWICK_AI_XAI_BASE", keyed.base_url() + "/xai/v1"};
  EnvGuard groq_base{"SABLEWICK_AI_GROQ_BASE", keyed.base_url() + "/openai/v1"};
  MapKeychain keychain;
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kNoon);
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router;
};

// ---- the customer question ----

TEST_F(AiRoutes, a_customer_question_is_answered_from_the_shop_information_and_counted_once) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("우유가 들어가요.")));
  const Response answer = ask("  라떼에 우유가 들어가나요?  ");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // The day allows 200 customer attempts, so one answered question leaves 200 - 1 = 199. The whole
  // body is compared, which also shows that nothing else is sent to the customer.
  EXPECT_EQ(answer.body, R"({"answer":"우유가 들어가요.","left":199})");
  EXPECT_EQ(stored_counts(), std::make_pair(1u, 0u));
  // What the provider saw: the shop as published, then the trimmed question.
  const Json sent = local.bodies(ProviderDouble::chat_path()).at(0);
  // The last message holds the shop data and the question together, in that order. The space after
  // the colon in the expected name shows that the shop is written out as indented JSON.
  const std::string user = sent["messages"].back()["content"].get<std::string>();
  EXPECT_NE(user.find("SHOP INFORMATION:\n"), std::string::npos) << user;
  EXPECT_NE(user.find("\"name\": \"라벤 카페\""), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n\nCUSTOMER QUESTION:\n라떼에 우유가 들어가나요?")) << user;
}

// The double is given a good reply on purpose: if a refused question slipped through, it would
// come back as 200 and raise the double's request count.
TEST_F(AiRoutes, the_customer_route_refuses_before_spending_anything) {
  local.chat(HttpReply::json(ProviderDouble::chat_completion("답")));
  struct Case {
    const char* what;
    const char* provider;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body
  } const kCases[] = {
      {"no provider chosen", "", R"({"question":"영업해요?"})", 503,
       R"({"error":"이 가게는 자동 응대를 켜지 않았습니다."})"},
      {"501 characters", "custom", Json{{"question", repeat("가", 501)}}.dump(), 400,
       R"({"error":"질문이 너무 깁니다."})"},
      {"500 characters and a space", "custom", Json{{"question", repeat("가", 500) + " "}}.dump(), 400,
       R"({"error":"질문이 너무 깁니다."})"},
      {"white space only, Unicode's included", "custom", Json{{"question", " \t\n\u3000\u00a0 "}}.dump(), 400,
       R"({"error":"질문이 비어 있습니다."})"},
      {"empty", "custom", R"({"question":""})", 400, R"({"error":"질문이 비어 있습니다."})"},
  };
  // The row with 500 characters and a space fixes the order of the checks. The raw text has 501
  // characters and is refused as too long, although trimming would bring it down to 500. The
  // length is therefore measured before white space is removed.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    choose(c.provider);
    const Response answer = run(post("/api/ask", c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  // Nothing was admitted: no admission time, no count, no request out.
  EXPECT_FALSE(fs::exists(usage_file()));
  EXPECT_EQ(local.count(ProviderDouble::chat_path()), 0u);
}

TEST_F(AiRoutes, an_unreadable_question_body_is_refused_by_the_body_reader) {
  choose("custom");
  // A missing member, two wrong types, a body that is not an object and a repeated member. The
  // last one matters because a lenient parser would quietly keep one of the two questions.
  for (const char* body : {R"({})", R"({"question":7})", R"({"question":null})", R"(["question"])",
                           R"({"question":"하나","question":"둘"})"}) {
    const Response answer = run(post("/api/ask", body));
    EXPECT_EQ(answer.status, 422u) << body;
    EXPECT_EQ(body_of(answer).is_discarded(), true) << "a plain-text reason: " << answer.body;
  }
  // Members beside the question are ignored.
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  const Response answer = run(post("/api/ask", R"({"question":"배달돼요?","lang":"ko","key":"sk-mine"})"));
  EXPECT_EQ(answer.status, 200u) << answer.body;
  // The member called key in the customer's body must not travel to the provider. Index 0 is this
  // request only because the refused bodies above sent nothing.
  EXPECT_EQ(local.requests().at(0).body.find("sk-mine"), std::string::npos);
}

TEST_F(AiRoutes, five_hundred_characters_are_accepted) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  // The upper edge of the limit, 1,500 bytes long. Together with the 501-character row of the
  // refusal table it pins the limit from both sides.
  const Response answer = ask(repeat("가", 500));
  EXPECT_EQ(answer.status, 200u) << answer.body;
}

TEST_F(AiRoutes, customer_questions_share_one_spacing_and_the_budgets_refusals_keep_their_status) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  ASSERT_EQ(ask("첫 손님").status, 200u);
  // Another phone two seconds later: the spacing is the shop's, not the phone's.
  now->fetch_add(2);
  const Response early = ask("둘째 손님");
  EXPECT_EQ(early.status, 429u);
  EXPECT_EQ(error_of(early), kLimit);
  // Three seconds after the first question. The refusal at two seconds did not start the spacing
  // again, or this question would be only one second behind it and would be refused too.
  now->fetch_add(1);
  EXPECT_EQ(ask("셋째 손님").status, 200u);

  // A store that cannot be trusted answers 503 with the storage text.
  testing_support::write_file(usage_file(), "{broken");
  // The running budget has already read the file, so the damage is noticed only once the budget is
  // loaded again.
  reload_budget();
  // Moves well past the spacing, so the refusal that follows can only come from the unreadable
  // store.
  now->fetch_add(10);
  const Response broken = ask("넷째 손님");
  EXPECT_EQ(broken.status, 503u);
  EXPECT_EQ(error_of(broken), kStorage);
  // The damaged file is left as it was. Writing fresh counts over it would hand out a whole new
  // day of attempts.
  EXPECT_EQ(testing_support::read_file(usage_file()), "{broken");
}

TEST_F(AiRoutes, the_last_question_of_the_day_leaves_nothing_and_the_next_is_refused_at_admission) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  // Integer division drops the half day: 1,728,043,200 / 86,400 * 86,400 = 1,728,000,000, the
  // start of the test's day. With 199 of 200 customer attempts used, exactly one is left.
  testing_support::write_file(usage_file(), ai_budget::usage_text({kNoon / kDay * kDay, 199, 0, 0}));
  reload_budget();
  EXPECT_EQ(ask("마지막").body, R"({"answer":"네","left":0})");
  // Enough to get past the spacing, which leaves the spent day as the only reason for the refusal.
  now->fetch_add(5);
  const Response spent = ask("하나 더");
  EXPECT_EQ(spent.status, 429u);
  EXPECT_EQ(error_of(spent), kLimit);
  EXPECT_EQ(local.count(ProviderDouble::chat_path()), 1u);
}

TEST_F(AiRoutes, an_unusable_custom_endpoint_costs_nothing_but_keeps_the_admission_time) {
  choose("custom");
  // The file is read when a question arrives and not when the router is built, so removing it here
  // is enough to make the provider unusable.
  fs::remove(home.path() / "custom.json");
  const Response answer = ask("영업해요?");
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(error_of(answer), kNoKeys);
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 0u));
  // Admission is written to the file before a provider is looked for. The question costs no
  // attempt, yet the spacing counts from it.
  EXPECT_EQ(ai_budget::parse_usage(testing_support::read_file(usage_file()))->last_customer, kNoon);
}

TEST_F(AiRoutes, a_failed_provider_falls_back_and_each_attempt_is_counted) {
  three_keyed_providers();
  choose("openai");
  // Scripted in the order in which customers reach the providers: openai as the chosen one, then
  // groq, then xai. Google stands between these two but has no key and is passed over without a
  // charge.
  keyed.chat(ProviderDouble::openai_error(500, "overloaded", "server_error"));
  keyed.chat(ProviderDouble::html(502), "/openai/v1");
  keyed.chat(HttpReply::json(ProviderDouble::chat_completion("xAI 의 답")), "/xai/v1");
  // Customers: the chosen provider, then groq, google, xai, ... of those with keys.
  const Response answer = ask("주차돼요?");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Three attempts were made, two failed and one answered, and each is charged: 200 - 3 = 197.
  EXPECT_EQ(answer.body, R"({"answer":"xAI 의 답","left":197})");
  EXPECT_EQ(stored_counts(), std::make_pair(3u, 0u));
}

TEST_F(AiRoutes, every_provider_failing_names_how_many_were_tried_and_the_last_reason) {
  three_keyed_providers();
  choose("openai");
  // The provider repeats the key in its own error text. The check further down makes sure that no
  // part of it reaches the customer.
  keyed.chat(ProviderDouble::openai_error(401, "bad key sk-openai-0123456789abcdef", "invalid_api_key"));
  keyed.chat(ProviderDouble::openai_error(429, "slow down", "rate_limit"), "/openai/v1");
  keyed.chat(ProviderDouble::openai_error(500, "xai is down", "server_error"), "/xai/v1");
  const Response answer = ask("주차돼요?");
  // The answer is 502 whatever the providers said. In particular groq's 429 is not passed on, so a
  // customer's 429 keeps meaning the shop's own limit.
  EXPECT_EQ(answer.status, 502u);
  const std::string text = error_of(answer);
  EXPECT_TRUE(text.starts_with("3곳 모두 실패했습니다. 마지막 이유: ")) << text;
  EXPECT_NE(text.find("xai is down"), std::string::npos) << text;
  EXPECT_EQ(answer.body.find("sk-openai"), std::string::npos);
  EXPECT_EQ(body_of(answer).size(), 1u) << "only the error";
  EXPECT_EQ(stored_counts(), std::make_pair(3u, 0u));
}

TEST_F(AiRoutes, customers_count_by_the_tunnels_visitor_and_by_their_ipv6_network) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  // A client address, and the visitor a tunnel request from loopback names.
  struct From {
    std::string peer;
    std::optional<std::string> visitor;
  };
  const auto ask_as = [this](const From& from) {
    if (from.visitor)
      return ask_from(from.peer, "shop-x.trycloudflare.com", {{"cf-connecting-ip", *from.visitor}});
    return ask_from(from.peer, "shop.example.com");
  };
  // In the IPv6 row the flooder and its twin share the first four groups, 2001:db8:1:2, which is
  // one /64 network, so they draw on one share. The other caller differs in the fourth group (3
  // instead of 2) and has a share of its own. In the tunnel row the peer is loopback for both
  // callers, and only the named visitor tells them apart.
  struct Case {
    const char* what;
    From flooder;
    std::optional<From> same;  // another caller counted as the flooder
    From other;
  } const kCases[] = {
      {"tunnel visitors", {"127.0.0.1", "203.0.113.9"}, std::nullopt, {"127.0.0.1", "198.51.100.9"}},
      {"one IPv6 network", {"2001:db8:1:2::5", {}}, From{"2001:db8:1:2:ffff::9", {}}, {"2001:db8:1:3::5", {}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each row starts with an empty store, or the share spent by the row before would count
    // against it.
    fs::remove(usage_file());
    reload_budget();
    std::uint32_t answered = 0;
    for (int i = 0; i < 40; ++i) {
      // Each question waits out the spacing, so refusals in this loop come from the address share.
      // The forty tries have to exceed kAddressShare for the count below to show a cut-off.
      now->fetch_add(ai_budget::kCustomerSpacing);
      answered += ask_as(c.flooder).status == 200u ? 1 : 0;
    }
    EXPECT_EQ(answered, ai_budget::kAddressShare);
    now->fetch_add(ai_budget::kCustomerSpacing);
    if (c.same) {
      const Response same = ask_as(*c.same);
      EXPECT_EQ(same.status, 429u);
      EXPECT_EQ(error_of(same), kLimit);
    }
    // The clock has not moved since the twin was refused, so this also shows that a refused
    // question does not make the next caller wait.
    const Response other = ask_as(c.other);
    EXPECT_EQ(other.status, 200u) << other.body;
  }
}

// ---- the owner's question ----

TEST_F(AiRoutes, only_the_owner_and_staff_may_ask_as_the_owner) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("정산은 이렇게 해요.")));
  const std::string kRefused = R"({"error":"사장이나 직원 화면에서만 물을 수 있어요."})";
  struct Case {
    const char* what;
    std::optional<std::string> token;
  } const kCases[] = {{"scanner", kScanner}, {"no token", std::nullopt}, {"unknown", std::string(64, 'f')}};
  for (const Case& c : kCases) {
    const Response answer = owner_ask("정산 어떻게 해요?", c.token);
    EXPECT_EQ(answer.status, 401u) << c.what;
    EXPECT_EQ(answer.body, kRefused) << c.what;
  }
  // From outside the shop while remote administration is off: the router's
  // outer gate refuses first, and the route itself refuses as well.
  Request outside = sealed("/api/owner-ask", R"({"question":"정산?"})", kOwner);
  // Changed on the prepared request rather than sent from an outside address, because an inner
  // request has no peer to judge by. run() is given a copy, which keeps the request usable for the
  // direct call below.
  outside.outer_outside = true;
  EXPECT_EQ(run(outside).status, 401u);
  // The direct call goes round the router, so the parsed body has to be put into the inputs by
  // hand.
  order_routes::RouteInputs inputs;
  inputs.body = Json::parse(outside.body);
  const Response far = rt::block(server::api_owner_ask(state, outside, inputs));
  EXPECT_EQ(far.status, 401u);
  EXPECT_EQ(far.body, kRefused);
  // Expired role tokens.
  **state.tokens_expire_at->lock() = 1;
  EXPECT_EQ(owner_ask("정산?").body, kRefused);
  **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  // Not one of the refusals so far, from either the router or the route, has cost an attempt.
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 0u));

  // Both questions are asked at the same clock second and both are answered: the customers'
  // spacing does not apply to the owner's route. They are charged to the second count, which owner
  // and staff share.
  for (const std::string& token : {kOwner, kStaff}) {
    const Response answer = owner_ask("정산 어떻게 해요?", token);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(body_of(answer)["answer"], "정산은 이렇게 해요.");
  }
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 2u));
  // Sent plain, the question never reaches the route.
  Request plain = post("/api/owner-ask", R"({"question":"정산?"})");
  // Even the owner's valid token does not help an unsealed request. The refusal is 403 with its
  // own code and not the route's 401.
  plain.headers.push_back({"x-zulto-token", kOwner});
  const Response unsealed = run(std::move(plain));
  EXPECT_EQ(unsealed.status, 403u);
  EXPECT_EQ(body_of(unsealed)["code"], "SEAL_REQUIRED");
}

TEST_F(AiRoutes, the_owner_question_refusals_and_their_statuses) {
  local.chat(HttpReply::json(ProviderDouble::chat_completion("답")));
  choose("");
  const Response asleep = owner_ask("정산?");
  EXPECT_EQ(asleep.status, 503u);
  EXPECT_EQ(error_of(asleep),
            "지보가 아직 자고 있어요. 가게 컴퓨터의 Sablewick Desktop → 설정 → AI 에서 한 번만 넣어 주세요.");
  choose("custom");
  EXPECT_EQ(owner_ask(repeat("가", 500)).status, 200u);
  const Response too_long = owner_ask(repeat("가", 501));
  EXPECT_EQ(too_long.status, 400u);
  EXPECT_EQ(error_of(too_long), "질문이 너무 깁니다.");
  const auto before = stored_counts();
  const Response blank = owner_ask("   ");
  // Unlike the customer route, which answers a blank question with 400, this one answers 502 with
  // the same text. The difference is kept on purpose in these expectations, so do not align them
  // without changing the route.
  EXPECT_EQ(blank.status, 502u);
  EXPECT_EQ(error_of(blank), "질문이 비어 있습니다.");
  EXPECT_EQ(stored_counts(), before) << "a blank question is not charged";
  EXPECT_EQ(run(sealed("/api/owner-ask", R"({"q":"?"})", kOwner)).status, 422u);

  // Two owner requests in flight elsewhere: the third is refused at once.
  auto a = state.budget->begin(ai_budget::Kind::Owner);
  auto b = state.budget->begin(ai_budget::Kind::Owner);
  ASSERT_TRUE(a && b);
  const Response busy = owner_ask("정산?");
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(error_of(busy), kLimit);
}

TEST_F(AiRoutes, three_owner_providers_of_which_two_fail_cost_three_counts) {
  three_keyed_providers();
  choose("openai");
  // The owner's order: openai first, then xai and groq of the default order.
  keyed.chat(ProviderDouble::openai_error(500, "down", "server_error"));
  keyed.chat(ProviderDouble::openai_error(500, "also down", "server_error"), "/xai/v1");
  keyed.chat(HttpReply::json(ProviderDouble::chat_completion("groq 의 답")), "/openai/v1");
  const Response answer = owner_ask("오늘 매출은?");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, R"({"answer":"groq 의 답","left":197})");
  // The owner data: the shop settings as served.
  const Json sent = keyed.bodies(ProviderDouble::chat_path()).at(0);
  // Here the shop data travels in the first message and the last one is the bare question, whereas
  // the customer route puts both into one message.
  EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("라벤 카페"), std::string::npos);
  EXPECT_EQ(sent["messages"].back()["content"], "오늘 매출은?");
}

TEST_F(AiRoutes, a_budget_spent_between_two_attempts_stops_the_owner_question_there) {
  three_keyed_providers();
  choose("openai");
  // 199 owner attempts are used, so openai's failed attempt takes number 200 and the charge for
  // xai is refused. The customer count stays at zero and plays no part.
  testing_support::write_file(usage_file(), ai_budget::usage_text({kNoon / kDay * kDay, 0, 199, 0}));
  reload_budget();
  keyed.chat(ProviderDouble::openai_error(500, "down", "server_error"));
  keyed.chat(HttpReply::json(ProviderDouble::chat_completion("못 받을 답")), "/xai/v1");
  const Response answer = owner_ask("오늘 매출은?");
  EXPECT_EQ(answer.status, 429u);
  EXPECT_EQ(error_of(answer), kLimit);
  // The charge is taken before the provider is called. A good reply was waiting on this path, and
  // it must not be fetched without a count to pay for it.
  EXPECT_EQ(keyed.count(ProviderDouble::chat_path("/xai/v1")), 0u);
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 200u));
}

// A staff phone asking without pause spends the staff share only: the
// owner's own use (the desk's assistant takes permits of the same kind, and
// so does the owner's phone) keeps the rest of the day.
TEST_F(AiRoutes, staff_questions_spend_the_staff_share_and_the_owners_own_use_keeps_its_budget) {
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("정산은 이렇게 해요.")));
  std::uint32_t answered = 0;
  Response last;
  // 210 questions are more than a whole day of 200, so if staff were not held to their own share
  // the count below would come out as 200.
  for (int i = 0; i < 210; ++i) {
    last = owner_ask("오늘 정산 어떻게 해요?", kStaff);
    answered += last.status == 200u ? 1 : 0;
  }
  EXPECT_EQ(answered, ai_budget::kLimitedShare);
  EXPECT_EQ(last.status, 429u);
  EXPECT_EQ(error_of(last), kLimit);
  {
    // Stands for the desk's assistant, which takes its permit straight from the budget. The inner
    // scope ends the permit's life before the owner's phone asks.
    auto desk = state.budget->begin(ai_budget::Kind::Owner);
    ASSERT_TRUE(desk) << desk.error();
    EXPECT_TRUE(desk->charge());
  }
  const Response owner = owner_ask("오늘 정산 어떻게 해요?", kOwner);
  EXPECT_EQ(owner.status, 200u) << owner.body;
  // The staff share, plus one charge by the desk and one question from the owner's phone.
  EXPECT_EQ(stored_counts(), std::make_pair(0u, ai_budget::kLimitedShare + 2));
}

// ---- the owner's form-filling chat ----

TEST_F(AiRoutes, a_chat_turn_answers_the_providers_reply_unchanged_for_one_count) {
  const std::string reply =
      R"({"reply":"라떼를 넣었어요.","actions":[{"type":"menu_add","name":"라떼","price":5000}]})";
  // The provider's text is itself JSON, wrapped in a chat completion. The route has to unwrap it
  // and answer with the inner object. No choose() is needed here, as the request names its
  // provider.
  local.chat(HttpReply::json(ProviderDouble::chat_completion(reply)));
  const Response answer = chat("custom", "라떼 5000원 추가해 줘");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(body_of(answer), Json::parse(reply));
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 1u));
  const std::string user = local.bodies(ProviderDouble::chat_path()).at(0)["messages"].back()["content"];
  // Checks the order of the sections by their ends: background knowledge opens the message and the
  // owner's words close it, with the state and the conversation somewhere between.
  EXPECT_TRUE(user.starts_with("BACKGROUND KNOWLEDGE (for answering questions; never invent beyond it):\n")) << user;
  EXPECT_NE(user.find("\n\nCURRENT STATE:\n{\n"), std::string::npos) << user;
  EXPECT_NE(user.find("\n\nRECENT CONVERSATION:\n[]"), std::string::npos) << user;
  EXPECT_TRUE(user.ends_with("\n\nOWNER SAYS:\n라떼 5000원 추가해 줘")) << user;
}

// The first four rows are refused before any charge. The last two cost one attempt each, even the
// provider that does not exist, so the running total goes 0, 0, 0, 0, 1, 2.
TEST_F(AiRoutes, the_chat_turn_refusals_and_what_they_cost) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    const char* provider;
    const char* message;
    unsigned status;
    const char* error;  // nullptr: not checked
    std::uint32_t charged;
    bool desk_locked = false;
  } const kCases[] = {
      {"staff", kStaff, "custom", "메뉴 추가", 401, "권한 없음", 0},
      {"no token", std::nullopt, "custom", "메뉴 추가", 401, "권한 없음", 0},
      {"blank message", kOwner, "custom", " \n ", 400, "질문이 비어 있습니다.", 0},
      {"desk locked", kOwner, "custom", "메뉴 추가", 423,
       "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.", 0, true},
      {"unknown provider", kOwner, "nope", "메뉴 추가", 502, nullptr, 1},
      {"provider error", kOwner, "custom", "메뉴 추가", 502, nullptr, 1},
  };
  local.chat(ProviderDouble::openai_error(500, "down", "server_error"));
  std::uint32_t expected = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::size_t asked = local.bodies(ProviderDouble::chat_path()).size();
    // The lock is a setting of the whole process and not of the fixture. It is released straight
    // after the request, before any expectation, so that it does not reach the next row or another
    // test.
    app_lock::set_locked(c.desk_locked);
    const Response answer = chat(c.provider, c.message, c.token);
    app_lock::set_locked(false);
    if (c.charged == 0) {
      // A refusal without a charge must also not have reached the provider. For charged rows this
      // is left open, because the unknown provider is charged without a request to this double.
      EXPECT_EQ(local.bodies(ProviderDouble::chat_path()).size(), asked);
    }
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.error) {
      EXPECT_EQ(error_of(answer), c.error);
    }
    expected += c.charged;
    EXPECT_EQ(stored_counts().second, expected);
  }
  EXPECT_EQ(body_of(chat("custom", "x", kStaff))["code"], "FORBIDDEN_ROLE");
  // A missing history, a provider of the wrong type and a repeated message. All three are turned
  // away by the body reader, so the total checked below has not moved.
  for (const char* body : {R"({"provider":"custom","message":"x","state":{}})",
                           R"({"provider":1,"message":"x","state":{},"history":[]})",
                           R"({"provider":"custom","message":"x","message":"y","state":{},"history":[]})"}) {
    const Response answer = run(sealed("/api/admin/ai", body, kOwner));
    EXPECT_EQ(answer.status, 422u) << body;
  }
  EXPECT_EQ(stored_counts().second, expected);

  // The chat uses the same kind of permit as the owner's question, so two of them in flight block
  // it as well.
  auto a = state.budget->begin(ai_budget::Kind::Owner);
  auto b = state.budget->begin(ai_budget::Kind::Owner);
  ASSERT_TRUE(a && b);
  const Response busy = chat("custom", "메뉴 추가");
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(error_of(busy), kLimit);
}

// ---- over the phone server's socket ----

class AiRoutesSocket : public AiRoutes {
 protected:
  // The server is a member and is therefore already built when this body writes the key file. The
  // public half is read back through the shop's own key code, and the sealer uses it to address
  // the desk.
  AiRoutesSocket() {
    testing_support::write_file(home.path() / "shop-seal-key.json",
                                std::string(R"({"v":1,"sk":")") + kDeskSk + "\"}");
    desk_pk = shopseal::desk_key_at(home.path() / "shop-seal-key.json")->public_hex();
  }
  // Wraps a request the way a phone does. The real method and path travel inside the plaintext, so
  // the outer request shows only the common sealed route. Sealing is done by the Node script,
  // which checks the C++ side against a separate implementation.
  std::string seal(const std::string& token, const std::string& path, const std::string& body,
                   const char* method = "POST") {
    Json plain = Json::object();
    plain["v"] = 1;
    plain["m"] = method;
    plain["path"] = path;
    // Comes from the sealing code's own clock and not from the fixture's now, which is set to a
    // made-up day.
    plain["ts"] = shopseal::now();
    // 31 letters and one digit give 32 characters as long as the counter is below ten. A test with
    // more than ten sealed requests would get 33 and needs a shorter filler. The counter keeps the
    // requests of one test apart.
    plain["nonce"] = std::string(31, 'e') + std::to_string(nonce++);
    plain["body"] = Json::parse(body);
    Json ask = Json::object();
    ask["desk_pk"] = desk_pk;
    ask["token"] = token;
    ask["plaintext"] = plain.dump();
    // The phone's one-time key and n are fixed so that open_reply() can use the same values. The
    // reply can be opened only with what the request was sealed with.
    ask["eph_sk"] = kEphSk;
    ask["n"] = kN;
    return oracle::run("seal.mjs", Json{{"seal_request", Json::array({ask})}})["seal_request"][0]["envelope"].dump();
  }
  Json open_reply(const std::string& token, const std::string& reply) {
    Json ask = Json::object();
    ask["desk_pk"] = desk_pk;
    ask["eph_sk"] = kEphSk;
    ask["token"] = token;
    ask["req_n"] = kN;
    ask["reply"] = Json::parse(reply, nullptr, false);
    return oracle::run("seal.mjs", Json{{"open_reply", Json::array({ask})}})["open_reply"][0]["inner"];
  }
  // Writes the HTTP request by hand. Content-Length must be the size in bytes, which
  // std::string::size() gives: a Korean syllable counts as three.
  phone_client::Answer send(const std::string& path, const std::string& body) {
    phone_client::Connection connection("127.0.0.1", served.port());
    connection.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    auto answer = connection.read_answer();
    // Throws because the fatal ASSERT macros need a function that returns void. The exception
    // still ends the test as a failure.
    if (!answer) throw std::runtime_error("no answer");
    return *answer;
  }
  // The inner answer {"status", "body"} of a sealed request.
  Json sealed_send(const std::string& token, const std::string& path, const std::string& body,
                   const char* method = "POST") {
    const auto outer = send("/api/scan/sealed", seal(token, path, body, method));
    // The outer status is 200 even when the route refuses. The route's own status, such as 401, is
    // found only inside the opened reply.
    EXPECT_EQ(outer.status, 200u) << outer.body;
    return open_reply(token, outer.body);
  }

  static constexpr const char* kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  static constexpr const char* kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  static constexpr const char* kN = "1112131415161718191a1b1c1d1e1f202122232425262728";
  std::string desk_pk;
  int nonce = 0;
  // Declared last, so it is destroyed first: the server stops before the router, the state and the
  // doubles it works with are taken down.
  const serving::Serving served{router, {}};
};

TEST_F(AiRoutesSocket, the_customer_question_goes_plain_and_its_refusals_keep_their_status) {
  local.chat(HttpReply::json(ProviderDouble::chat_completion("<script>alert(1)</script>")));
  choose("");
  EXPECT_EQ(send("/api/ask", R"({"question":"영업?"})").status, 503u);
  choose("custom");
  const auto answered = send("/api/ask", R"({"question":"영업?"})");
  ASSERT_EQ(answered.status, 200u) << answered.body;
  // Markup from the provider is passed on unchanged. The content type checked next is what keeps a
  // browser from reading it as a page, so the two expectations belong together.
  EXPECT_EQ(Json::parse(answered.body)["answer"], "<script>alert(1)</script>");
  EXPECT_EQ(answered.header("content-type").value_or(""), "application/json");
  const auto early = send("/api/ask", R"({"question":"영업?"})");
  EXPECT_EQ(early.status, 429u);
  EXPECT_EQ(Json::parse(early.body)["error"], kLimit);
  // Still within the spacing of the answered question, yet the status is 400 and not 429: the
  // question is checked before the budget is asked.
  EXPECT_EQ(send("/api/ask", R"({"question":"  "})").status, 400u);
  EXPECT_EQ(send("/api/ask", R"({"question":1})").status, 422u);
  // The body ends in the middle of the object. Broken JSON gets 400, while well-formed JSON of the
  // wrong type gets 422, as in the line above.
  EXPECT_EQ(send("/api/ask", R"({"question":)").status, 400u);
}

TEST_F(AiRoutesSocket, the_owner_routes_answer_through_the_sealed_channel) {
  local.chat(HttpReply::json(ProviderDouble::chat_completion(R"({"reply":"<img src=x onerror=alert(1)>","actions":[]})")));
  choose("custom");
  const Json asked = sealed_send(kStaff, "/api/owner-ask", R"({"question":"정산?"})");
  ASSERT_EQ(asked["status"], 200) << asked.dump();
  EXPECT_EQ(asked["body"]["left"], 199);
  const Json scanner = sealed_send(kScanner, "/api/owner-ask", R"({"question":"정산?"})");
  EXPECT_EQ(scanner["status"], 401);
  EXPECT_EQ(scanner["body"], Json::parse(R"({"error":"사장이나 직원 화면에서만 물을 수 있어요."})"));
  const Json blank = sealed_send(kOwner, "/api/owner-ask", R"({"question":" "})");
  EXPECT_EQ(blank["status"], 502);

  const Json turn = sealed_send(kOwner, "/api/admin/ai", chat_body("custom", "설명 바꿔 줘"));
  ASSERT_EQ(turn["status"], 200) << turn.dump();
  EXPECT_EQ(turn["body"]["reply"], "<img src=x onerror=alert(1)>");
  const Json staff = sealed_send(kStaff, "/api/admin/ai", chat_body("custom", "설명 바꿔 줘"));
  EXPECT_EQ(staff["status"], 401);
  EXPECT_EQ(staff["body"]["code"], "FORBIDDEN_ROLE");
  const Json blank_turn = sealed_send(kOwner, "/api/admin/ai", chat_body("custom", "   "));
  EXPECT_EQ(blank_turn["status"], 400);
  // Only the staff question and the owner's chat turn reached a provider. The two role refusals
  // and the two blank texts cost nothing.
  EXPECT_EQ(stored_counts(), std::make_pair(0u, 2u));
  // The owner's status reads the same counts.
  // No node listens where the status looks for one.
  const auto node = home.path() / "no-node";
  testing_support::write_file(node / "vezav.conf", "rpcuser=shop\nrpcpassword=none\nrpcport=" +
                                                       std::to_string(standin::free_port()) + "\n");
  testing_support::write_file(home.path() / "vezav-datadir.txt", node.string());
  // The sealed form needs a body even for a GET, so the JSON value null is sent in its place.
  const Json status = sealed_send(kOwner, "/api/admin/status", "null", "GET");
  EXPECT_EQ(status["body"]["ai"]["owner_attempts_today"], 2);
}

// ---- from many client addresses, in a network namespace ----

// The customer route over the phone server's socket, listening on every
// interface of a namespace whose loopback also holds shop-network and public
// addresses, so each question comes from the address the test picks.
class AiRoutesInNamespace : public AiRoutes {
 protected:
  // Binds the connection to the given source address, which is how the server comes to see
  // different callers. A connection without an answer returns 0, and the loops count that as not
  // answered.
  unsigned ask_over_socket(const serving::Serving& served, const std::string& from) {
    const std::string body = R"({"question":"영업해요?"})";
    phone_client::Connection connection("10.7.0.1", served.port(), from);
    connection.send("POST /api/ask HTTP/1.1\r\nHost: 10.7.0.1:" + std::to_string(served.port()) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    const auto answer = connection.read_answer();
    return answer ? answer->status : 0;
  }
};

const std::vector<std::string> kNamespaceAddresses = {
    "10.7.0.1/8",      "192.168.7.1/24",  "203.0.113.1/32", "203.0.113.2/32", "203.0.113.3/32",
    "203.0.113.4/32",  "203.0.113.5/32",  "203.0.113.6/32", "198.51.100.9/32",
};

TEST(AiRoutesNamespaceIntegration, one_outside_address_flooding_the_customer_route_leaves_the_others_answered) {
  // Names the fixture and test below as a string, so renaming either of them means changing this
  // line too.
  netns::run("AiRoutesInNamespace.flood_from_outside", kNamespaceAddresses);
}

TEST_F(AiRoutesInNamespace, flood_from_outside) {
  // In an ordinary run these addresses do not exist on the machine, so the test steps aside and
  // leaves the work to the integration test above.
  if (!netns::inside()) GTEST_SKIP() << "runs only in its own network namespace";
  choose("custom");
  local.chat(HttpReply::json(ProviderDouble::chat_completion("네")));
  const serving::Serving served(router, {}, "0.0.0.0");

  // Ten minutes of a question every half second from one public address.
  std::uint32_t flood = 0;
  for (int i = 0; i < 1200; ++i) {
    // The clock counts whole seconds, so it moves on every second question: 1,200 questions make
    // 600 seconds. Half of the questions share a second with the one before.
    if (i % 2 == 0) now->fetch_add(1);
    flood += ask_over_socket(served, "203.0.113.1") == 200u ? 1 : 0;
  }
  EXPECT_EQ(flood, ai_budget::kAddressShare);
  EXPECT_EQ(ask_over_socket(served, "198.51.100.9"), 200u) << "another outside address";
  // The clock has not moved since the outside question above, so an outside caller's admission
  // does not make this phone wait.
  EXPECT_EQ(ask_over_socket(served, "192.168.7.1"), 200u) << "a phone in the shop";

  // More public addresses spend what outside callers share, and no more.
  std::uint32_t outside = flood + 1;
  for (int host = 2; host <= 6; ++host) {
    // Five addresses with 25 questions each give 125 tries. Several callers are needed because a
    // single one stops at kAddressShare and could not use up the common outside share.
    for (int i = 0; i < 25; ++i) {
      now->fetch_add(ai_budget::kCustomerSpacing);
      outside += ask_over_socket(served, "203.0.113." + std::to_string(host)) == 200u ? 1 : 0;
    }
  }
  EXPECT_EQ(outside, ai_budget::kLimitedShare);
  now->fetch_add(ai_budget::kCustomerSpacing);
  EXPECT_EQ(ask_over_socket(served, "192.168.7.1"), 200u) << "the shop's share is its own";
  EXPECT_EQ(ask_over_socket(served, "10.7.0.1"), 200u);
  // The whole outside share plus the three questions answered from shop addresses, one before the
  // outside share ran out and two after.
  EXPECT_EQ(stored_counts().first, ai_budget::kLimitedShare + 3);
}

}  // namespace
}  // namespace ai_routes_test
