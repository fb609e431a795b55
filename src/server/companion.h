// The phone wallet companion's shared parts: the browser boundary in front of
// its nine routes, the checked node look-ups, the strict reader of a raw
// transaction and its output scripts, and the relay of a signed transaction
// through the shop's node.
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
#include <span>
#include <variant>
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

// The node's trouble, as the phone is told it (the node's own text never is).
inline constexpr std::string_view kNodeDown =
    "Start the local node and check its address, asset and transaction indexes, then retry.";
inline constexpr std::string_view kWaitSync = "Wait for the mainnet node to finish synchronizing, then refresh.";

// Refusals of the transaction reader.
inline constexpr std::string_view kInvalidBytes = "Invalid transaction bytes; refresh the chain record.";
inline constexpr std::string_view kUnsupportedSize = "Unsupported transaction size; use the Desktop wallet.";
inline constexpr std::string_view kNoInputs = "A transaction needs inputs.";
inline constexpr std::string_view kNoOutputs = "A transaction needs outputs.";
inline constexpr std::string_view kAmountRange = "Transaction amount exceeds the supported range.";
inline constexpr std::string_view kTruncated = "Truncated transaction; refresh the chain record.";
inline constexpr std::string_view kTrailing = "Unexpected transaction bytes; refresh the chain record.";
inline constexpr std::string_view kUnsupportedOutput =
    "Unsupported previous output; use the Desktop wallet for this asset type.";

// The broadcast's sentences, in the phone user's words.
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

// The boundary's first steps, on a request head: the 403 refusal or the
// preflight's answer (204 with the group's headers, or bad() for one this
// group does not allow), both final; or nothing when the request may go on.
// The refusals carry none of the group's headers, so a page of a foreign
// origin cannot read them.
std::optional<server::Response> browser_boundary(const server::Request& head);

// The headers every answer of the group carries: "access-control-allow-origin"
// (when the request sent an origin), "vary", "cache-control", "x-content-type-options".
void decorate(const server::Request& head, server::Response& answer);

// The boundary's last two steps: a slot, else 429; then `inner` with the
// deadline, after which the answer is 503 kTooLong. The slot is free again
// once the answer is given. `inner` gets the deadline for its node calls
// (Local(until)): a cut-off request's reading call gives up there and its
// gateway slot goes back; a moving call (a broadcast) is never cut, it runs
// on to the node's own answer, which is then dropped.
using Inner = std::function<rt::Task<server::Response>(std::chrono::steady_clock::time_point until)>;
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
// The shop's node through vezav::call_rpc_detailed; with a deadline, its
// reading calls end by then (vezav::call_rpc_detailed_until).
ChainRpc Local();
ChainRpc Local(std::chrono::steady_clock::time_point until);

// One node call; any failure is kNodeDown.
rt::Task<Result<Json>> rpc(ChainRpc node, std::string method, Json params);

// The best block hash when the node is a synchronised main-chain node with a
// sane tip; else kNodeDown (no answer) or kWaitSync.
rt::Task<Result<std::string>> synced(ChainRpc node);

// A cursor over raw transaction bytes; no read moves past the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // A compact-size count or length of at most 10 000, in its shortest form.
  Result<std::uint64_t> var();
  bool skip(std::size_t n);
  std::optional<std::uint64_t> le(std::size_t n);  // little-endian, n <= 8
  std::size_t pos() const { return pos_; }
  std::size_t end() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

struct Output {
  std::uint64_t value = 0;  // satoshis, below 2^53
  std::vector<std::uint8_t> script;
};

// The transaction id of hex text (either case): even length of 20 to
// 2 000 000 digits; the id in lower case.
Result<std::string> txid(std::string_view hex);

// The outputs of a complete legacy-format transaction, read strictly; the
// first problem met in byte order decides the refusal.
Result<std::vector<Output>> outputs(std::string_view hex);

// What an output script carries: nothing (plain pay-to-public-key-hash), an
// asset with its amount in asset units, or kUnsupportedOutput.
struct ScriptAsset {
  std::string name;
  double amount = 0;
};
Result<std::optional<ScriptAsset>> script_asset(std::span<const std::uint8_t> script);

// The mainnet pay-to-public-key-hash address of a 20-byte key hash.
std::string base58_address(std::span<const std::uint8_t, 20> key_hash);

// 1 to 64 bytes of ASCII letters, digits and "._/#!~$-@$%&*()[]{}?:".
bool asset_name(std::string_view name);

// Sends a signed transaction once. Its id, a refusal (kInvalidBytes,
// kNotSynced, kUnknownOutcome for an answer that is not its id), or the
// node's own failure of "sendrawtransaction" for the caller to word.
using Unsent = std::variant<std::string, vezav::RpcFailure>;
rt::Task<std::expected<std::string, Unsent>> broadcast(ChainRpc node, std::string hex);

// What broadcast_hex refused: bad input (answer bad()) or another failure (503 with its text).
struct Refusal {
  bool bad_input = false;
  std::string text;
};
// Size check and strict read, then the broadcast with the node's refusals
// worded for the phone.
rt::Task<std::expected<std::string, Refusal>> broadcast_hex(ChainRpc node, std::string hex);

}  // namespace companion
