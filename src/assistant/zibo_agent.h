// The owner's conversation with the assistant: at most four model steps, tool calls checked and read, prepared actions handed to the page.
//
// One call of zibo_agent_chat is one turn on its own: nothing of an earlier
// turn reaches the model. The model either answers in text, asks for one read
// tool (its projected answer is fed back at the next step), or asks for one
// prepare tool, which ends the turn with a "prepared" entry the page turns
// into a button the owner must press. Every tool call is checked, gated by the
// owner's consent and words, and audited.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace ai_budget {
class Budget;
}

namespace zibo_agent {

struct Consent;
class Source;

// ---- Texts the page and the owner see ----
inline constexpr std::string_view kBadCall = "도구 이름이나 인자가 올바르지 않아요.";
inline constexpr std::string_view kBadQuestion = "질문은 2,000바이트 안으로 적어 주세요.";
inline constexpr std::string_view kTurnTimeout = "60초 응답 상한에 도달해 멈췄어요.";
inline constexpr std::string_view kStepLimit = "지보의 최대 4단계에 도달해 멈췄어요. 질문을 나눠 주세요.";
inline constexpr std::string_view kConsentChanged = "정보 동의가 바뀌어 대화를 중단했어요.";
inline constexpr std::string_view kInputLimit = "대화 입력 상한에 도달했어요.";
inline constexpr std::string_view kReplyShape = "AI 답 형식·크기 상한을 지키지 못했어요.";
inline constexpr std::string_view kReplyFormat = "AI 답 형식이 올바르지 않아요.";
inline constexpr std::string_view kPrepared = "확인할 화면을 준비했어요. 최종 실행은 직접 확인해 주세요.";
inline constexpr std::string_view kNotAsked = "이번에 직접 요청한 준비만 할 수 있어요. 주소와 금액은 직접 적어 주세요.";
// The page refuses such a question before it calls; the command refuses it too,
// so it never reaches a provider from any caller.
inline constexpr std::string_view kSecretRefusal = "시드·키·토큰은 지보에게 보내지 마세요. 입력을 기록하지 않았어요.";

// ---- Bounds of one turn ----
inline constexpr std::size_t kMaxSteps = 4;
inline constexpr std::chrono::milliseconds kTurnLimit{60'000};
inline constexpr std::size_t kMaxQuestionBytes = 2000;
inline constexpr std::size_t kMaxUserTextBytes = 24000;
inline constexpr std::size_t kMaxReplyBytes = 4096;
inline constexpr std::int64_t kMaxTz = 840;

// The model of a turn: one step's user text in, the model's reply text (which
// may be empty: the loop judges it) or a Korean error text out.
class Model {
 public:
  virtual ~Model() = default;
  virtual rt::Task<Result<std::string>> ask(std::string user_text) = 0;
};

// Where the loop tells the page which tool the model asked for; a failure to
// deliver is ignored.
using Progress = std::function<void(const std::string& tool)>;

// Records one tool call: the tool's name (any text; the recorder keeps only
// registry names) and whether it worked. Nothing, or the recorder's error text.
using AuditFn = std::function<Result<void>(std::string_view name, bool success)>;

// When a turn is cut short: set by the turn's time limit, read by the loop
// after every wait (and handed to the provider's transfer), so an abandoned
// loop neither writes another audit row nor asks the model again.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The loop of one turn: steps of consent check, offered tools, user text,
// model reply and tool call, at most kMaxSteps. `snapshot` is the consent read
// when the turn started; it decides what is offered and permitted throughout.
// Answers {"reply": text, "prepared": [...]} or the Korean error text. With a
// stop flag set, the loop ends at its next check with kTurnTimeout.
rt::Task<Result<Json>> run_loop(Model& model, Source& source, std::string message, std::int64_t tz,
                                const Consent& snapshot, Progress progress, AuditFn audit, StopFlag stop = {});

// The user text of one step: the owner's message, the offered tool schemas,
// the stage-2 note (empty or its line) and the tool data so far.
std::string user_text(std::string_view message, const Json& offered, std::string_view stage2_note,
                      const Json& tool_data);

// Whether the owner's text looks like it carries a wallet seed, a private key
// or an access token: such a question is never sent anywhere.
bool looks_secret(std::string_view text);

// The whole command body: argument checks, the consent snapshot, one Owner
// permit of `budget`, the loop on the owner's provider and `source` under
// `limit`. The command passes ai_budget::shared(), the local data source and
// ai_endpoint::limit(kTurnLimit). The permit is freed however the turn ends;
// on the limit the provider's transfer is cancelled and kTurnTimeout
// answered. `source` is kept until an abandoned loop has wound down.
rt::Task<Result<Json>> chat_on(std::shared_ptr<ai_budget::Budget> budget, std::shared_ptr<Source> source,
                               std::chrono::milliseconds limit, std::string provider, std::string message,
                               std::int64_t tz, Progress progress);

// Loops of turns still running, including ones a time limit abandoned and
// that have not yet wound down (for tests and checks).
std::size_t loops_running();

// Registers zibo_agent_chat and every other agent module's commands.
void register_commands(lib::Table& table);

}  // namespace zibo_agent
