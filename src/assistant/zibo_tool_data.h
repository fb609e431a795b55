// Where the assistant's read tools get their answers: the node, prices, the ledger, fees, group buys, backups and the chain.
//
// Every caller runs a tool through read_tool, the one guarded entry: argument
// check, prepare-tool refusal, consent and relevance gates (only when a
// consent record is given), the wallet-lock gate for wallet-private tools, the
// read itself, the projection that keeps only what may be shown, and the
// 4096-byte cap. A source's own failure text never passes on: the owner and
// the model see only the fixed sentences below.
#pragma once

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

namespace zibo_agent {

struct Consent;

inline constexpr std::string_view kToolBadCall = "도구 이름이나 인자가 올바르지 않아요.";
inline constexpr std::string_view kPrepareRefused = "준비 도구는 대화의 직접 요청으로만 사용할 수 있어요.";
inline constexpr std::string_view kLockUnknown = "지갑 상태 데이터 없음";
inline constexpr std::string_view kToolNoData = "도구 데이터 없음";
inline constexpr std::string_view kToolTooLarge = "도구 결과 크기 상한을 넘었어요.";
inline constexpr std::string_view kToolTimeout = "도구 응답 시간이 지났어요.";

// The internal source of the wallet-lock gate and the today summary; not a
// registry tool, so read_tool refuses it by name.
inline constexpr std::string_view kLockSource = "lock";

inline constexpr std::size_t kMaxToolResultBytes = 4096;
inline constexpr std::int64_t kMaxToolTz = 840;  // minutes either side of UTC
inline constexpr std::chrono::milliseconds kToolCommandLimit{12'000};

// What the agent code reads tools from; tests put a fake in its place.
class Source {
 public:
  virtual ~Source() = default;
  // The raw value of one tool (or of kLockSource), or an error text. `tz` is
  // the caller's offset in minutes east of UTC.
  virtual rt::Task<Result<Json>> get(std::string name, Json args, std::int64_t tz) = 0;
};

// The real source: the node, the data folder and the outside services, read
// afresh at every call (the attack-cost listing and the dollar rates keep the
// caches of the services that own them).
class Local final : public Source {
 public:
  rt::Task<Result<Json>> get(std::string name, Json args, std::int64_t tz) override;
};

// True for the six tools that run only while the wallet is open.
bool wallet_private(std::string_view name);

// The local day of (now + tz minutes) as YYYYMMDD; `now` counts as 0 before 1970.
std::int64_t local_day(std::int64_t now, std::int64_t tz);

// Whether a kLockSource answer lets the wallet-private tools run: unlocked is
// true and unlocked_until is not an expired integer (a negative one, or one at
// or before `now`); null or missing is fine.
bool wallet_open(const Json& lock, std::int64_t now);

// The answer when its compact JSON (no white space, keys in their order) is
// at most kMaxToolResultBytes of UTF-8, else kToolTooLarge.
Result<Json> within_result_cap(Json answer);

// One guarded tool read: the projected answer, a status object
// ({"status": "consent_required" | "not_needed" | "locked"}) or the error
// text. `consent` null runs neither the consent nor the relevance gate.
rt::Task<Result<Json>> read_tool(Source& source, std::string name, Json args, std::string message,
                                 const Consent* consent, std::int64_t tz);

// The body of the command zibo_tool: the offset check, read_tool on `source`
// without message or consent under `limit`, one audit row, the answer. A read
// cut off by the limit runs on to its end unwatched (the source is kept alive
// for it) and its late answer is dropped. The command passes Local and
// kToolCommandLimit.
rt::Task<Result<Json>> tool_command(std::shared_ptr<Source> source, std::string name, Json args, std::int64_t tz,
                                    std::chrono::milliseconds limit);

// The clock of this module in Unix seconds (nullptr: the system's). For tests.
void set_tool_clock_for_tests(std::function<std::int64_t()> clock);

// Registers zibo_tool (a task of its own).
void register_zibo_tool_data_commands(lib::Table& table);

}  // namespace zibo_agent
