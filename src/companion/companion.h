// The phone wallet companion's shared parts: the browser boundary in front of
// its nine routes, the strict reader of a signed transaction, and the relay of
// one through the shop's node with the node's refusals worded for the phone.
//
// The wallet page keeps its keys in the browser and may be served from one of
// two fixed web origins or from this server itself, so every request of the
// group is screened by origin, preflights are answered here, at most
// kSlots requests run at once (one more is refused, never queued) and none
// runs longer than the deadline. A transaction is never sent twice: an unknown
// outcome is reported with the sentence that says to check its id first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "node/vezav.h"
#include "server/phone_http.h"
#include "shell/rt.h"

namespace companion {

inline constexpr std::string_view kBadInput = "Check the address, asset name or transaction ID and retry.";
inline constexpr std::string_view kWrongOrigin = "Open Sablewick at its configured origin and retry.";
inline constexpr std::string_view kBusy = "The local node is busy; retry shortly.";
inline constexpr std::string_view kTooLong =
    "The local node took too long; let it finish synchronizing and retry.";

// Reasons of the transaction reader (code only: the phone gets kBadInput).
inline constexpr std::string_view kInvalidBytes = "Invalid transaction bytes; refresh the chain record.";
inline constexpr std::string_view kInvalidHex = "Invalid transaction bytes.";
inline constexpr std::string_view kUnsupportedSize = "Unsupported transaction size; use the Desktop wallet.";
inline constexpr std::string_view kNoInputs = "A transaction needs inputs.";
inline constexpr std::string_view kNoOutputs = "A transaction needs outputs.";
inline constexpr std::string_view kAmountRange = "Transaction amount exceeds the supported range.";
inline constexpr std::string_view kTruncated = "Truncated transaction; refresh the chain record.";
inline constexpr std::string_view kTrailing = "Unexpected transaction bytes; refresh the chain record.";

// The phone's sentences for the node's answers.
inline constexpr std::string_view kNotSynced = "메인넷 노드의 연결과 동기화 상태를 확인하세요.";
inline constexpr std::string_view kUnknownOutcome =
    "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.";

inline constexpr std::size_t kSlots = 8;
inline constexpr std::size_t kHexMax = 200000;

// 400 {"error": kBadInput}.
server::Response bad();

// A value answers 200 with it as JSON; a failure 503 {"error": text}.
server::Response response(const Result<Json>& value);

// True for the two fixed web-wallet origins, or for "http://" or "https://"
// followed by exactly the "host" header when that is a host (and port) in
// the form a browser writes it.
bool origin_allowed(std::string_view origin, std::string_view host);

// The boundary's first two steps, on a request head: the 403 refusal, the
// preflight's answer (204, or bad() for one this group does not allow), or
// nothing when the request may go on. The answer is not yet decorated.
std::optional<server::Response> browser_boundary(const server::Request& head);

// The headers every answer of the group carries: "access-control-allow-origin"
// (when the request sent an origin), "vary", "cache-control", "x-content-type-options".
void decorate(const server::Request& head, server::Response& answer);

// The boundary's last two steps: a slot, else 429; then `inner` with the
// deadline, after which the answer is 503 kTooLong. The slot is free again
// once the answer is given; a cut-off inner request runs on to its own end
// (its node call has the gateway's own time limit) and its answer is dropped.
using Inner = std::function<rt::Task<server::Response>()>;
rt::Task<server::Response> within_slot(Inner inner);

// The deadline of one request (18 s) and the slot count. Tests shorten them;
// the program never changes them (nullopt restores the defaults).
void set_deadline_for_tests(std::optional<std::chrono::milliseconds> deadline);

// Requests holding a slot right now.
std::size_t slots_in_use();

// The node caller of the companion: one method call with its failure as the
// node gateway gave it.
using ChainRpc =
    std::function<rt::Task<std::expected<Json, vezav::RpcFailure>>(std::string method, Json params)>;
// The shop's node through vezav::call_rpc_detailed.
ChainRpc Local();

struct Output {
  std::uint64_t value = 0;
  std::vector<std::uint8_t> script;
};

// The transaction id of hex text: even length of 20 to 2 000 000 digits.
Result<std::string> txid(std::string_view hex);

// The outputs of a complete transaction without witness data, read strictly.
Result<std::vector<Output>> outputs(std::string_view hex);

// Ready when the node is on the main chain, synchronised, with a sane tip.
rt::Task<Result<void>> synced(ChainRpc rpc);

// Relays the transaction once; its id, or the phone's sentence.
rt::Task<Result<std::string>> broadcast(ChainRpc rpc, std::string hex, std::string expected);

// What broadcast_hex refused: bad input (answer bad()) or another failure (503 with its text).
struct Refusal {
  bool bad_input = false;
  std::string text;
};
// Size check, strict read, id and broadcast.
rt::Task<std::expected<std::string, Refusal>> broadcast_hex(ChainRpc rpc, std::string hex);

}  // namespace companion
