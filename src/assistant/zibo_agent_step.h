// One model step of the owner's conversation: the turn's budget permit is
// charged, the fixed agent instructions and the step's user text go to the
// owner's chosen provider, and the reply comes back, or a failure becomes one
// of four fixed sentences (the chat page tells three of them apart).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/ai_budget.h"
#include "assistant/zibo_agent.h"
#include "common/core.h"
#include "shell/rt.h"

namespace ai {

// The failure sentences of a model step; each ends by saying nothing was sent.
inline constexpr std::string_view kAgentKeyText = "AI 열쇠가 맞지 않아요. 열쇠를 다시 넣어 주세요. 실행한 송금은 없어요.";
inline constexpr std::string_view kAgentLimitText =
    "AI 사용 한도에 걸렸거나 AI가 바빠요. 잠시 뒤 다시 물어봐 주세요. 실행한 송금은 없어요.";
inline constexpr std::string_view kAgentConnectText =
    "AI에 연결하지 못했어요. 인터넷을 확인하고 잠시 뒤 다시 물어봐 주세요. 실행한 송금은 없어요.";
inline constexpr std::string_view kAgentOtherText = "AI 응답을 받지 못했어요. 실행한 송금은 없어요.";

// The agent's fixed instructions, the system part of every agent request.
std::string_view zibo_agent_system();

// Which of the four sentences a provider's failure text becomes: its Unicode
// lower-cased form tested for the key, limit and connection phrases in turn.
std::string_view agent_failure_text(std::string_view failure);

// One agent request to `provider` with the 600-token reply cap: the reply
// text as the provider gave it, or one of the four sentences. Setting
// `cancel` ends the transfer (the answer is then the connection sentence).
rt::Task<Result<std::string>> zibo_agent_raw(std::string provider, std::string user,
                                             std::shared_ptr<std::atomic<bool>> cancel = {});

}  // namespace ai

namespace zibo_agent {

// The model of a turn on the owner's provider. Each ask charges the turn's
// permit before anything is sent, so a step counts also when the provider
// then fails. release() lets the permit go early (a turn cut short by its
// limit); an ask after it is refused with kTurnTimeout.
class Provider : public Model {
 public:
  Provider(std::string provider, ai_budget::Permit permit, StopFlag cancel = {});
  rt::Task<Result<std::string>> ask(std::string user_text) override;
  void release();

 private:
  std::string provider_;
  std::mutex mutex_;
  std::optional<ai_budget::Permit> permit_;  // under mutex_
  StopFlag cancel_;
};

}  // namespace zibo_agent
