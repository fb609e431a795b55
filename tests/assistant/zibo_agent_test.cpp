// The owner's conversation: the command's checks, the loop's steps against
// a scripted model and a fake data source, and whole turns against the
// provider doubles: text, read then reply, each prepare tool allowed and
// refused, four steps, the time limit, consent narrowed from another window,
// the audit rows, and a third turn while two run.
#include "assistant/zibo_agent.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/ai_budget.h"
#include "assistant/ai_provider_world.h"
#include "assistant/zibo_agent_step.h"
#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "assistant/zibo_tool_data.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace zibo_agent_test {
namespace {

using namespace std::chrono_literals;
using ai_world::run;
using ai_world::World;
using doubles::HttpReply;
using doubles::ProviderDouble;
using zibo_agent::Consent;

// ---- The sentences, as the owner and the page see them ----
constexpr const char* kBadCall = "도구 이름이나 인자가 올바르지 않아요.";
constexpr const char* kBadQuestion = "질문은 2,000바이트 안으로 적어 주세요.";
constexpr const char* kTimeout = "60초 응답 상한에 도달해 멈췄어요.";
constexpr const char* kStepLimit = "지보의 최대 4단계에 도달해 멈췄어요. 질문을 나눠 주세요.";
constexpr const char* kConsentChanged = "정보 동의가 바뀌어 대화를 중단했어요.";
constexpr const char* kInputLimit = "대화 입력 상한에 도달했어요.";
constexpr const char* kReplyShape = "AI 답 형식·크기 상한을 지키지 못했어요.";
constexpr const char* kReplyFormat = "AI 답 형식이 올바르지 않아요.";
constexpr const char* kPrepared = "확인할 화면을 준비했어요. 최종 실행은 직접 확인해 주세요.";
constexpr const char* kNotAsked = "이번에 직접 요청한 준비만 할 수 있어요. 주소와 금액은 직접 적어 주세요.";
constexpr const char* kSecret = "시드·키·토큰은 지보에게 보내지 마세요. 입력을 기록하지 않았어요.";
constexpr const char* kFileFailure = "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.";
constexpr const char* kLimitText = "[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.";
constexpr const char* kKeyText = "AI 열쇠가 맞지 않아요. 열쇠를 다시 넣어 주세요. 실행한 송금은 없어요.";

// A well-formed address (its checksum is not the checks' business).
constexpr const char* kAddress = "RDaJq3nCMhgN8mXvJ6kS2uWBZ7a1Yt9fEe";

std::string tool_call(const std::string& name, const Json& args = Json::object()) {
  return ProviderDouble::tool_call(name, args);
}
std::string text_reply(const std::string& text) {
  return ProviderDouble::text_reply(text);
}

// ---- Doubles of the model and the data source ----

// Answers each ask with the next scripted reply (the last one again past the
// end), after running the hook of that step (1-based).
class ScriptedModel : public zibo_agent::Model {
 public:
  explicit ScriptedModel(std::vector<Result<std::string>> replies) : replies_(std::move(replies)) {}
  std::function<void(std::size_t step)> before;

  rt::Task<Result<std::string>> ask(std::string user_text) override {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(std::move(user_text));
      n = texts_.size();
    }
    if (before) before(n);
    co_return replies_[std::min(n, replies_.size()) - 1];
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::vector<Result<std::string>> replies_;
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Raw tool values by name; an open wallet; a name without a value fails.
class FakeSource : public zibo_agent::Source {
 public:
  FakeSource() {
    raw["lock"] = Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})");
    raw["settings_status"] = Json::parse(R"({"upnp":1,"dbcache":450,"path":"/secret/vezav.conf"})");
    raw["node_status"] = Json::parse(R"({"blocks":3500000,"headers":3500000,"progress":1.0,"peers":8,"synced":true})");
    raw["wallet_balance"] = Json::parse(R"({"confirmed":12.5,"unconfirmed":0})");
  }
  std::map<std::string, Json> raw;
  // When set, every read of a tool (not the lock) waits this long first.
  std::chrono::milliseconds stall{0};

  rt::Task<Result<Json>> get(std::string name, Json, std::int64_t) override {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(name);
    }
    if (name != "lock" && stall.count() > 0) co_await rt::sleep(stall);
    const auto it = raw.find(name);
    if (it == raw.end()) co_return fail("그런 도구 없음");
    co_return it->second;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The audit rows of one loop, as (name, success).
struct Rows {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> rows;
  std::optional<std::string> refuse;  // the recorder's failure, when set
  zibo_agent::AuditFn fn() {
    return [this](std::string_view name, bool success) -> Result<void> {
      std::lock_guard lock(mutex);
      if (refuse) return fail(*refuse);
      rows.emplace_back(std::string(name), success);
      return {};
    };
  }
};

Consent reviewed_all() {
  return Consent{true, true, true, true};
}

struct Loop {
  Result<Json> answer;
  std::vector<std::string> progress;
};

Loop loop(ScriptedModel& model, FakeSource& source, const std::string& message, const Consent& consent,
          Rows& rows, zibo_agent::StopFlag stop = {}) {
  auto progress = std::make_shared<std::vector<std::string>>();
  auto answer = run(zibo_agent::run_loop(model, source, message, 540, consent,
                                         [progress](const std::string& t) { progress->push_back(t); }, rows.fn(),
                                         std::move(stop)));
  return {std::move(answer), *progress};
}

std::string error_of(const Result<Json>& r) {
  return r ? "<answer " + r->dump() + ">" : r.error();
}

// A folder for the consent and audit files of loops that read them.
struct Home {
  testing_support::TempDir dir;
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
  void consent(const Consent& c) {
    std::ofstream(dir.path() / "zibo-consent.json")
        << "{\"reviewed\":" << (c.reviewed ? "true" : "false") << ",\"balance\":" << (c.balance ? "true" : "false")
        << ",\"transactions\":" << (c.transactions ? "true" : "false") << ",\"shop\":" << (c.shop ? "true" : "false")
        << "}";
  }
};

// ---- The model's reply ----

struct ReplyCase {
  std::string reply;
  std::string error;   // empty: a text answer
  std::string answer;  // the answer's reply then
};

TEST(AgentLoop, ReadsTheReplyAsOneLineOfOneJsonObject) {
  Home home;
  const std::vector<ReplyCase> cases = {
      {R"({"reply":"네, 알려 드릴게요."})", "", "네, 알려 드릴게요."},
      {"  \t{\"reply\":\"  앞뒤 빈칸도 그대로 \"}  \n", "", "  앞뒤 빈칸도 그대로 "},
      {"{\r\"reply\":\"캐리지 리턴만\"}", "", "캐리지 리턴만"},
      {R"({"reply":"  "})", kBadCall, ""},
      {R"({"reply":"네","more":1})", kBadCall, ""},
      {R"({"reply":1})", kBadCall, ""},
      {R"({"tool":"node_status"})", kBadCall, ""},
      {R"({"tool":1,"args":{}})", kBadCall, ""},
      {R"({"tool":"node_status","args":{},"why":"x"})", kBadCall, ""},
      {R"("그냥 글")", kBadCall, ""},
      {R"([{"reply":"x"}])", kBadCall, ""},
      {"{\"reply\":\n\"두 줄\"}", kReplyShape, ""},
      {"```json\n{\"reply\":\"x\"}\n```", kReplyShape, ""},
      {"```{\"reply\":\"x\"}```", kReplyFormat, ""},
      {R"({"reply":"x"} 끝)", kReplyFormat, ""},
      {R"({"reply":"x"}{"reply":"y"})", kReplyFormat, ""},
      {R"({"reply":"x"} // note)", kReplyFormat, ""},
      {"", kReplyFormat, ""},
      // 4096 bytes in all pass, 4097 do not.
      {"{\"reply\":\"" + std::string(4084, 'a') + "\"}", "", std::string(4084, 'a')},
      {"{\"reply\":\"" + std::string(4085, 'a') + "\"}", kReplyShape, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    ScriptedModel model({c.reply});
    FakeSource source;
    Rows rows;
    const Loop out = loop(model, source, "안녕", Consent{}, rows);
    if (c.error.empty()) {
      ASSERT_TRUE(out.answer) << out.answer.error();
      EXPECT_EQ(out.answer->dump(), Json({{"reply", c.answer}, {"prepared", Json::array()}}).dump());
    } else {
      EXPECT_EQ(error_of(out.answer), c.error);
    }
    EXPECT_TRUE(rows.rows.empty());
  }
}

// ---- The user text ----

std::map<std::string, std::string> golden_sections(const std::string& file) {
  std::ifstream in(testing_support::source_dir() / "tests/assistant/golden" / file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while ((at = text.find("=== ", at)) != std::string::npos) {
    const std::size_t name_end = text.find('\n', at);
    const std::string name = text.substr(at + 4, name_end - at - 4);
    std::size_t next = text.find("\n=== ", name_end);
    const std::size_t end = next == std::string::npos ? text.size() - 1 : next;  // the file's last line feed
    out[name] = text.substr(name_end + 1, end - name_end - 1);
    at = next == std::string::npos ? text.size() : next + 1;
  }
  return out;
}

TEST(AgentTurn, SendsTheGoldenUserTextAtEachStep) {
  World world;
  world.save_key("openai");
  world.provider.converse("openai", {tool_call("settings_status"), text_reply("UPnP가 켜져 있어요.")});
  auto budget = ai_budget::Budget::load(world.app() / "ai-usage.json");
  auto source = std::make_shared<FakeSource>();
  const auto answer = run(zibo_agent::chat_on(budget, source, 30s, "openai", "설정 보여줘 🙂", 540, {}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"reply":"UPnP가 켜져 있어요.","prepared":[]})");

  const auto golden = golden_sections("zibo_agent_user_text.txt");
  ASSERT_EQ(golden.size(), 2u);
  const auto sent = world.provider.user_texts("openai");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], golden.at("user 1"));
  EXPECT_EQ(sent[1], golden.at("user 2"));
  for (const auto& system : world.provider.system_texts("openai"))
    EXPECT_EQ(system, ai::zibo_agent_system());
  // One request counted per step, and the slot free again.
  EXPECT_EQ(budget->counts().second, 2u);
  EXPECT_EQ(budget->in_flight().second, 0u);
}

TEST(AgentLoop, ARichListQuestionStillReachesTheModelWithTheStageTwoNote) {
  Home home;
  for (const std::string message : {"고래 지갑 순위 알려줘", "Who are the top holders?"}) {
    ScriptedModel model({text_reply("그 정보를 읽는 도구가 아직 없어요")});
    FakeSource source;
    Rows rows;
    ASSERT_TRUE(loop(model, source, message, Consent{}, rows).answer);
    const std::string text = model.texts().at(0);
    const std::string note =
        "]\nAPP_NOTE_STAGE2: \"그 정보를 읽는 도구가 아직 없어요. 숫자를 지어내지 않을게요.\"\nBEGIN_TOOL_DATA_JSON\n";
    EXPECT_NE(text.find(note), std::string::npos) << text;
  }
  ScriptedModel model({text_reply("네")});
  FakeSource source;
  Rows rows;
  ASSERT_TRUE(loop(model, source, "잔액 알려줘", Consent{}, rows).answer);
  EXPECT_EQ(model.texts().at(0).find("APP_NOTE_STAGE2"), std::string::npos);
}

TEST(AgentLoop, AUserTextOverItsLimitEndsTheTurnBeforeAnyAsk) {
  Home home;
  ScriptedModel model({text_reply("x")});
  FakeSource source;
  Rows rows;
  EXPECT_EQ(error_of(loop(model, source, std::string(24'000, 'a'), Consent{}, rows).answer), kInputLimit);
  EXPECT_TRUE(model.texts().empty());
}

// ---- Tool reads ----

TEST(AgentLoop, ReadsAToolFeedsItBackAndAuditsByItsStatus) {
  Home home;
  ScriptedModel model({tool_call("settings_status"), tool_call("wallet_balance"), text_reply("끝")});
  FakeSource source;
  Rows rows;
  // Not reviewed: wallet_balance is not offered, and asked for anyway it comes back as consent_required.
  const Loop out = loop(model, source, "설정이랑 잔액", Consent{}, rows);
  ASSERT_TRUE(out.answer) << out.answer.error();
  EXPECT_EQ((*out.answer)["reply"], "끝");
  EXPECT_EQ(out.progress, (std::vector<std::string>{"settings_status", "wallet_balance"}));
  const auto texts = model.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[2].find(R"(BEGIN_TOOL_DATA_JSON
[{"tool":"settings_status","data":{"status":"ok","upnp":1,"dbcache":450}},{"tool":"wallet_balance","data":{"status":"consent_required"}}]
END_TOOL_DATA_JSON)"),
            std::string::npos)
      << texts[2];
  // Nothing of the raw value beyond its projection reaches the model.
  EXPECT_EQ(texts[2].find("/secret/"), std::string::npos);
  EXPECT_EQ(texts[0].find("\"wallet_balance\""), std::string::npos);
  EXPECT_EQ(rows.rows, (std::vector<std::pair<std::string, bool>>{{"settings_status", true}, {"wallet_balance", false}}));
  EXPECT_EQ(source.asked(), std::vector<std::string>{"settings_status"});
}

TEST(AgentLoop, AToolAskedAtEveryStepRunsFourTimesThenTheStepLimitEndsTheTurn) {
  Home home;
  ScriptedModel model({tool_call("node_status")});
  FakeSource source;
  Rows rows;
  const Loop out = loop(model, source, "노드 상태", Consent{}, rows);
  EXPECT_EQ(error_of(out.answer), kStepLimit);
  const auto texts = model.texts();
  ASSERT_EQ(texts.size(), 4u);
  // The fourth ask saw three results; the fourth read was run and audited.
  std::size_t fed = 0;
  for (std::size_t at = texts[3].find("\"tool\":\"node_status\""); at != std::string::npos;
       at = texts[3].find("\"tool\":\"node_status\"", at + 1))
    ++fed;
  EXPECT_EQ(fed, 3u);
  EXPECT_EQ(rows.rows.size(), 4u);
  EXPECT_EQ(source.asked().size(), 4u);
  EXPECT_EQ(out.progress.size(), 4u);
}

TEST(AgentLoop, AFailedReadIsAuditedAndEndsWithTheSourcesSentence) {
  Home home;
  ScriptedModel model({tool_call("node_status")});
  FakeSource source;
  source.raw.erase("node_status");
  Rows rows;
  EXPECT_EQ(error_of(loop(model, source, "노드", Consent{}, rows).answer), "도구 데이터 없음");
  EXPECT_EQ(rows.rows, (std::vector<std::pair<std::string, bool>>{{"node_status", false}}));
}

TEST(AgentLoop, ARefusedCallIsAuditedAsFailedAndNeverReported) {
  Home home;
  home.consent(reviewed_all());
  struct Case {
    std::string reply;
    std::string audited;
  };
  const Case cases[] = {
      {tool_call("send_money", Json::object()), "send_money"},
      {tool_call("Node_status"), "Node_status"},
      {tool_call("node_status", Json::parse(R"({"x":1})")), "node_status"},
      {tool_call("recent_transactions", Json::parse(R"({"count":11})")), "recent_transactions"},
      {R"({"tool":"node_status","args":null})", "node_status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedModel model({c.reply});
    FakeSource source;
    Rows rows;
    const Loop out = loop(model, source, "노드", reviewed_all(), rows);
    EXPECT_EQ(error_of(out.answer), kBadCall);
    EXPECT_EQ(rows.rows, (std::vector<std::pair<std::string, bool>>{{c.audited, false}}));
    EXPECT_TRUE(out.progress.empty());
    EXPECT_TRUE(source.asked().empty());
  }
}

TEST(AgentLoop, AFailingAuditEndsTheTurnWithItsTextWhateverTheToolDid) {
  Home home;
  for (const std::string& reply : {tool_call("node_status"), tool_call("nothing_such")}) {
    ScriptedModel model({reply, text_reply("x")});
    FakeSource source;
    Rows rows;
    rows.refuse = kFileFailure;
    EXPECT_EQ(error_of(loop(model, source, "노드", Consent{}, rows).answer), kFileFailure);
  }
}

// ---- Prepare tools ----

struct PrepareCase {
  const char* what;
  Consent consent;
  std::string message;
  std::string tool;
  Json args;
  bool allowed;
};

TEST(AgentLoop, APrepareToolEndsTheTurnPreparedOnlyWhenTheOwnerAskedForIt) {
  Home home;
  const std::string send_asked = std::string(kAddress) + " 주소로 1.5 RVN 보내줘";
  const std::vector<PrepareCase> cases = {
      {"send asked", reviewed_all(), send_asked, "prepare_send", {{"address", kAddress}, {"amount", 1.5}}, true},
      {"send, other amount", reviewed_all(), send_asked, "prepare_send", {{"address", kAddress}, {"amount", 2}}, false},
      {"send, maybe", reviewed_all(), std::string("가능하면 ") + kAddress + " 에 1 RVN 보내줘", "prepare_send",
       {{"address", kAddress}, {"amount", 1}}, false},
      {"send, not reviewed", Consent{}, send_asked, "prepare_send", {{"address", kAddress}, {"amount", 1.5}}, false},
      {"screen asked", Consent{}, "지갑 열어줘", "open_screen", {{"screen", "wallet"}}, true},
      {"screen, a question", Consent{}, "지갑 어떻게 열어?", "open_screen", {{"screen", "wallet"}}, false},
      {"promo asked", Consent{}, "홍보 글 만들어줘", "prepare_promo", Json::object(), true},
      {"promo, can you", Consent{}, "can you write a promo?", "prepare_promo", Json::object(), false},
      {"node restart", reviewed_all(), "노드 다시 시작해", "prepare_node", {{"action", "restart"}}, true},
      {"node start for restart", reviewed_all(), "노드 다시 시작해", "prepare_node", {{"action", "start"}}, false},
      {"setting asked", reviewed_all(), "dbcache 2048로 바꿔", "prepare_setting", {{"key", "dbcache"}, {"value", 2048}},
       true},
      {"setting, split digits", reviewed_all(), "dbcache 2,048로 바꿔", "prepare_setting",
       {{"key", "dbcache"}, {"value", 2048}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.consent(c.consent);
    ScriptedModel model({tool_call(c.tool, c.args), text_reply("never asked")});
    FakeSource source;
    Rows rows;
    const Loop out = loop(model, source, c.message, c.consent, rows);
    EXPECT_EQ(model.texts().size(), 1u);
    EXPECT_TRUE(source.asked().empty());  // never run
    EXPECT_EQ(out.progress, std::vector<std::string>{c.tool});
    EXPECT_EQ(rows.rows, (std::vector<std::pair<std::string, bool>>{{c.tool, c.allowed}}));
    if (!c.allowed) {
      EXPECT_EQ(error_of(out.answer), kNotAsked);
      continue;
    }
    ASSERT_TRUE(out.answer) << out.answer.error();
    EXPECT_EQ((*out.answer)["reply"], kPrepared);
    const Json& prepared = (*out.answer)["prepared"];
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0]["name"], c.tool);
    EXPECT_EQ(prepared[0]["args"], c.args);
    if (c.tool == "prepare_send") {
      EXPECT_EQ(prepared[0]["typed"].dump(), R"({"to":true,"amount":true})");
    } else {
      EXPECT_FALSE(prepared[0].contains("typed"));
    }
  }
}

// ---- Consent during a turn ----

struct ConsentCase {
  const char* what;
  Consent start;
  Consent during;  // written "from another window" while the model thinks
  bool stops;
};

TEST(AgentLoop, AConsentNarrowedFromAnotherWindowStopsTheTurnAtItsNextCheck) {
  const ConsentCase cases[] = {
      {"balance withdrawn", reviewed_all(), Consent{true, false, true, true}, true},
      {"review withdrawn", Consent{true, false, false, false}, Consent{}, true},
      {"shop granted", Consent{true, true, false, false}, Consent{true, true, false, true}, false},
      {"started unreviewed", Consent{}, Consent{true, true, true, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    home.consent(c.start);
    ScriptedModel model({tool_call("node_status"), text_reply("끝")});
    model.before = [&](std::size_t step) {
      if (step == 1) home.consent(c.during);
    };
    FakeSource source;
    Rows rows;
    const Loop out = loop(model, source, "노드", c.start, rows);
    if (c.stops) {
      EXPECT_EQ(error_of(out.answer), kConsentChanged);
      // Stopped right after the step's ask: the tool was never read.
      EXPECT_TRUE(source.asked().empty());
    } else {
      ASSERT_TRUE(out.answer) << out.answer.error();
      EXPECT_EQ(model.texts().size(), 2u);
    }
  }
}

TEST(AgentLoop, AnUnreadableConsentFileEndsTheTurnWithItsText) {
  Home home;
  std::ofstream(home.dir.path() / "zibo-consent.json") << R"({"reviewed":true})";
  ScriptedModel model({text_reply("x")});
  FakeSource source;
  Rows rows;
  EXPECT_EQ(error_of(loop(model, source, "노드", Consent{}, rows).answer), kFileFailure);
  EXPECT_TRUE(model.texts().empty());
}

// ---- The command ----

struct Fixture {
  World world;
  std::shared_ptr<ai_budget::Budget> budget = ai_budget::Budget::load(world.app() / "ai-usage.json");
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  Fixture() { world.save_key("openai"); }
  Result<Json> chat(std::string message, std::int64_t tz = 540, std::chrono::milliseconds limit = 30s,
                    zibo_agent::Progress progress = {}) {
    return run(zibo_agent::chat_on(budget, source, limit, "openai", std::move(message), tz, std::move(progress)));
  }
};

TEST(AgentChat, ChecksTheOffsetAndTheQuestionBeforeAnythingElse) {
  struct Case {
    std::int64_t tz;
    std::string message;
    const char* error;  // null: the turn runs
  };
  const Case cases[] = {
      {840, "안녕", nullptr},
      {-840, "안녕", nullptr},
      {841, "안녕", kBadCall},
      {-841, "안녕", kBadCall},
      {841, "", kBadCall},  // the offset is checked first
      {0, std::string(2000, 'a'), nullptr},
      {0, std::string(1998, 'a') + "가", kBadQuestion},  // 2001 bytes
      {0, "  \n\t \n", kBadQuestion},
      {0, "\u3000", kBadQuestion},
      {0, "", kBadQuestion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tz) + " " + std::to_string(c.message.size()));
    Fixture f;
    f.world.provider.converse("openai", {text_reply("네")});
    const auto answer = f.chat(c.message, c.tz);
    if (c.error == nullptr) {
      EXPECT_TRUE(answer) << answer.error();
      EXPECT_EQ(f.world.provider.requests().size(), 1u);
    } else {
      EXPECT_EQ(error_of(answer), c.error);
      EXPECT_TRUE(f.world.provider.requests().empty());
      EXPECT_EQ(f.budget->counts().second, 0u);
    }
  }
}

TEST(AgentChat, AQuestionCarryingASecretNeverReachesAProvider) {
  const std::string secrets[] = {
      "내 키는 sk-ant-api03-abcdefghijklmnop 인데 맞아?",
      "AIzaSyA1234567890abcdefgh 이거 써도 돼?",
      "token: ghp_abcdef",
      "API 키 = abc",
      "시드: 단어들",
      "seed=apple",
      "my seed phrase: apple banana",
      "복구 문구 = 사과",
      "秘密鍵：abc",
      "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ 이걸로 복구",
      "abandon ability able about above absent absorb abstract absurd abuse access accident",
  };
  for (const auto& s : secrets) {
    SCOPED_TRACE(s);
    Fixture f;
    f.world.provider.converse("openai", {text_reply("네")});
    EXPECT_EQ(error_of(f.chat(s)), kSecret);
    EXPECT_TRUE(f.world.provider.requests().empty());
    EXPECT_EQ(f.budget->counts().second, 0u);
  }
  // Ordinary questions about the same subjects still go.
  const std::string plain[] = {
      "시드 문구는 어디에 보관해야 해?",
      "API 키는 어떻게 넣어?",
      "skip the tokens talk, how is the node?",
      "one two three four five six seven eight nine ten eleven",
  };
  for (const auto& p : plain) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(zibo_agent::looks_secret(p));
  }
}

TEST(AgentChat, AnUnreadableConsentFileStopsTheTurnBeforeThePermit) {
  Fixture f;
  std::ofstream(f.world.app() / "zibo-consent.json") << std::string(600, ' ') << "{}";
  EXPECT_EQ(error_of(f.chat("안녕")), kFileFailure);
  EXPECT_EQ(f.budget->in_flight().second, 0u);
  EXPECT_TRUE(f.world.provider.requests().empty());
}

TEST(AgentChat, AProviderFailureEndsTheTurnWithTheKeySentence) {
  Fixture f;
  f.world.provider.chat(ProviderDouble::openai_error(401, "Incorrect API key provided", "invalid_api_key"));
  EXPECT_EQ(error_of(f.chat("안녕")), kKeyText);
  EXPECT_EQ(f.budget->counts().second, 1u);
  EXPECT_EQ(f.budget->in_flight().second, 0u);
}

TEST(AgentChat, ReadThenReplyAndTheProgressNamesTheTool) {
  Fixture f;
  f.world.provider.converse("openai", {tool_call("node_status"), text_reply("블록 3,500,000이에요.")});
  auto heard = std::make_shared<std::vector<std::string>>();
  const auto answer = f.chat("노드 동기화 됐어?", 540, 30s, [heard](const std::string& t) { heard->push_back(t); });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"reply":"블록 3,500,000이에요.","prepared":[]})");
  EXPECT_EQ(*heard, std::vector<std::string>{"node_status"});
  const auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "node_status");
  EXPECT_TRUE((*rows)[0].success);
}

TEST(AgentChat, EachProviderFormatCarriesAToolCallAndAReply) {
  for (const char* provider : {"anthropic", "google", "openai", "groq"}) {
    SCOPED_TRACE(provider);
    World world;
    world.save_key(provider);
    world.provider.converse(provider, {tool_call("settings_status"), text_reply("켜져 있어요")});
    auto budget = ai_budget::Budget::load(world.app() / "ai-usage.json");
    const auto answer =
        run(zibo_agent::chat_on(budget, std::make_shared<FakeSource>(), 30s, provider, "설정", 0, {}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["reply"], "켜져 있어요");
    EXPECT_EQ(world.provider.user_texts(provider).size(), 2u);
  }
}

TEST(AgentChat, APreparedSendReachesThePageWithItsEvidence) {
  Fixture f;
  std::ofstream(f.world.app() / "zibo-consent.json")
      << R"({"reviewed":true,"balance":false,"transactions":false,"shop":false})";
  const std::string message = std::string(kAddress) + " 주소로 0.5 RVN 보내줘";
  f.world.provider.converse("openai", {tool_call("prepare_send", {{"address", kAddress}, {"amount", 0.5}})});
  const auto answer = f.chat(message);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), std::string(R"({"reply":")") + kPrepared +
                                R"(","prepared":[{"name":"prepare_send","args":{"address":")" + kAddress +
                                R"(","amount":0.5},"typed":{"to":true,"amount":true}}]})");
  const auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "prepare_send");
  EXPECT_TRUE((*rows)[0].success);
}

// Waits (bounded) until the condition holds.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds at_most = 30s) {
  const auto until = std::chrono::steady_clock::now() + at_most;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(AgentChat, TheLimitAnswersAndCancelsAStalledProviderTransfer) {
  Fixture f;
  f.world.provider.sequence("POST", ProviderDouble::chat_path(),
                            {ProviderDouble::says(ProviderDouble::Format::Chat, tool_call("node_status")),
                             HttpReply::stall()});
  // The provider's own limit is 120 s: only the turn's cancel flag can end
  // the stalled transfer before the test's wait runs out.
  const auto answer = f.chat("노드", 540, 4s);
  EXPECT_EQ(error_of(answer), kTimeout);
  // The slot is free at the answer; the audit row of the first step stays.
  EXPECT_EQ(f.budget->in_flight().second, 0u);
  const auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "node_status");
  // The abandoned loop winds down once its transfer is cancelled.
  EXPECT_TRUE(eventually([] { return zibo_agent::loops_running() == 0; }));
  EXPECT_EQ(f.budget->counts().second, 2u);
}

TEST(AgentChat, TheLimitAbandonsAToolReadAndWritesNoMoreRows) {
  Fixture f;
  f.source->stall = 6s;
  f.world.provider.converse("openai", {tool_call("node_status"), text_reply("never")});
  const auto answer = f.chat("노드", 540, 2500ms);
  EXPECT_EQ(error_of(answer), kTimeout);
  EXPECT_TRUE(eventually([] { return zibo_agent::loops_running() == 0; }));
  // The read ended after the limit: no row for it, no second ask.
  const auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(f.world.provider.requests().size(), 1u);
}

TEST(AgentChat, AThirdTurnWhileTwoRunIsRefusedByTheBudget) {
  Fixture f;
  f.world.provider.converse("openai", {text_reply("네")});
  f.world.provider.hold();
  std::vector<std::thread> turns;
  std::vector<Result<Json>> answers(2, fail(std::string("none")));
  for (int i = 0; i < 2; ++i)
    turns.emplace_back([&, i] { answers[i] = f.chat("안녕"); });
  ASSERT_TRUE(eventually([&] { return f.world.provider.in_flight() == 2; }));
  EXPECT_EQ(error_of(f.chat("안녕")), kLimitText);
  f.world.provider.release_held();
  for (auto& t : turns)
    t.join();
  for (const auto& a : answers)
    EXPECT_TRUE(a) << a.error();
  EXPECT_EQ(f.budget->counts().second, 2u);
}

// ---- The command through the table ----

TEST(AgentChatCommand, IsATaskThatTakesTheQuestionAndAChannel) {
  lib::Table table;
  zibo_agent::register_commands(table);
  const auto* entry = table.find("zibo_agent_chat");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Task);
  EXPECT_EQ(entry->keys, (std::vector<std::string>{"provider", "message", "tz", "progress"}));

  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"provider", "openai"}, {"message", "안녕"}, {"tz", 841}, {"progress", {{"__sablewick_channel", 3}}}},
       kBadCall},
      {Json{{"provider", "openai"}, {"message", "안녕"}, {"tz", 0}},
       "command zibo_agent_chat missing required key progress"},
  };
  for (const auto& c : cases) {
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answered = done->get_future();
    lib::Call call{"main", "zibo_agent_chat", c.args,
                   lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })};
    ASSERT_TRUE(table.dispatch(std::move(call)));
    ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
    const auto answer = answered.get();
    EXPECT_EQ(answer ? "<answer>" : answer.error(), c.error);
  }
}

}  // namespace
}  // namespace zibo_agent_test
