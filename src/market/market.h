// Market purchases: a transaction the node builds and funds from the page's
// plan, inspected output by output before anything is signed, held for five
// minutes as the one prepared purchase, then signed and sent at most once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace market {

// 10^-8 RVN.
using Atoms = std::uint64_t;
inline constexpr Atoms kMaxAtoms = 2'100'000'000'000'000'000ULL;
inline constexpr Atoms kAtomsPerRvn = 100'000'000ULL;
// The most network fee the node's funding may pick.
inline constexpr Atoms kMaxNetworkFee = 100'000'000ULL;
// How long a prepared purchase may wait for its send.
inline constexpr std::chrono::seconds kHoldFor{300};
// The journal kind of every purchase send.
inline constexpr std::string_view kJournalKind = "market";

inline constexpr std::string_view kBadAmount = "금액이 올바르지 않아요.";
inline constexpr std::string_view kBadMemo = "기록(메모) 모양이 올바르지 않아요.";
inline constexpr std::string_view kSameAddresses = "판매자 주소와 수수료 주소가 같아서 만들지 않았어요.";
inline constexpr std::string_view kNothingHeld =
    "보낼 준비가 된 거래가 없어요(시간이 지났거나 이미 보냈어요). 확인 화면부터 다시 해 주세요. 돈은 나가지 "
    "않았어요.";
inline constexpr std::string_view kChainChanged =
    "네트워크가 바뀌어서 보내지 않았어요. 돈은 나가지 않았어요.";
inline constexpr std::string_view kInternal = "내부 오류";

// The plan the node's transaction must match.
struct Expected {
  std::string seller_address;
  std::string memo_script;
  std::optional<std::string> fee_address;  // exactly when fee_atoms > 0
  Atoms seller_atoms = 0;
  Atoms fee_atoms = 0;
};

// One coin a transaction spends.
struct Outpoint {
  std::string txid;
  std::uint32_t vout = 0;
  auto operator<=>(const Outpoint&) const = default;
};

// The held purchase.
struct Pending {
  std::string id;
  std::string funded_hex;
  std::string chain;
  Json summary;
  std::chrono::steady_clock::time_point created;
  std::vector<Outpoint> inputs;  // the coins the funded transaction spends
};

// The one held purchase, process-wide. Never locked across a node call.
struct Slot {
  std::mutex lock;
  std::optional<Pending> held;
};
extern Slot PENDING;

// The node's chain name ("main", "test", "regtest"); empty when it cannot say.
rt::Task<std::string> ensure_sales_allowed();

// The page's decimal text of atoms: blanks around and one leading "+" allowed,
// digits only otherwise, at most kMaxAtoms, zero only when allowed.
Result<Atoms> parse_atoms(std::string_view text, bool allow_zero);

// The memo's shape, then that the fee does not go to the seller.
Result<void> validate_plan_inputs(const std::string& seller, const std::optional<std::string>& fee,
                                  const std::string& memo);

// A node amount in RVN as atoms, from an answer read exactly
// (vezav::call_rpc_exact): an integer, or the node's decimal text of a number
// with a fraction; halves of an atom away from zero, beyond 64 bits the
// largest value. Nothing for a negative amount, for anything else, and for a
// double, which has already lost the node's digits.
std::optional<Atoms> atoms_of_rvn(const Json& value);
// Atoms as the node's decimal text of RVN ("1.50000000").
std::string rvn_text(Atoms atoms);

// The outputs of the decoded funded transaction against the plan, as
// [{role, address, atoms}] in output order, or why it is refused.
Result<Json> inspect_decoded(const Json& decoded, const Expected& plan,
                             const std::function<bool(const std::string&)>& is_own);

// The transaction id of signed transaction bytes in hexadecimal: the reversed
// double SHA-256; nothing when the text is not hexadecimal.
std::optional<std::string> txid_of_hex(std::string_view hex);

struct PrepareArgs {
  std::string asset;
  std::string seller_address;
  std::string seller_atoms;
  std::optional<std::string> fee_address;
  std::string fee_atoms;
  std::string memo_script;
};

rt::Task<Result<Json>> market_purchase_prepare(PrepareArgs args);
rt::Task<Result<Json>> market_purchase_send(std::string id, std::optional<std::string> passphrase);
void market_purchase_cancel();

// A purchase whose send answer was lost stays open in the payout journal and
// blocks every later purchase until it is settled. Once its transaction is in
// a block it is closed as sent, by market_purchase_open and before any send.
inline constexpr std::string_view kOtherOpen =
    "다른 결제가 확인을 기다리고 있어요. 화면을 새로 연 뒤 다시 확인해 주세요.";
// The acknowledge while the node cannot say whether it holds the transaction;
// the node's own reason follows in parentheses.
inline constexpr std::string_view kNodeSilent =
    "노드가 지금 답하지 못해서 이 결제를 닫지 않았어요. 노드가 답할 수 있을 때 다시 눌러 주세요.";
// The acknowledge of a transaction another spend of its coins has pushed out
// of the chain: a reorganisation can bring it back, so it stays open until
// that other spend lies kConflictBuried blocks deep; then it is closed as not
// sent (its coins are spent in a block, so no later purchase is bound by it).
inline constexpr std::int64_t kConflictBuried = 6;
inline constexpr std::string_view kConflicted =
    "이 결제는 같은 돈을 쓴 다른 거래에 밀려 지금은 블록에 없어요. 블록이 바뀌면 다시 들어갈 수 있어서 "
    "닫지 않았어요. 홈의 「최근 거래」에서 확인해 주세요. 그 다른 거래 위로 블록이 6개 쌓이면(보통 6분쯤) "
    "닫을 수 있어요.";
// A purchase prepared while the coins of a purchase closed as not sent are
// spent only by a transaction still waiting for a block: the new purchase
// cannot take them, so it waits for the block that decides.
inline constexpr std::string_view kWaitForBlock =
    "닫아 둔 결제의 돈이 아직 블록을 기다리는 다른 거래에 쓰였어요. 두 번 내지 않도록 다음 블록이 나온 "
    "뒤(몇 분) 다시 해 주세요. 돈은 나가지 않았어요.";

// The open purchase: {"open": false}, with "closed": txid when it was closed
// just now because its transaction is in a block; or {"open": true, "asset",
// "txid", "confirmations": the node's count, or null when the node does not
// know the transaction or cannot be asked, "node": "knows", "conflicted"
// (a negative count), "unknown" (neither in the wallet nor in the memory
// pool) or "silent" (the node cannot be asked now)}.
rt::Task<Result<Json>> market_purchase_open();

// The owner's word, after looking at the wallet's history, that the open
// purchase of `txid` is settled. A transaction the node holds is closed as
// sent; one the node answers it holds neither in its wallet nor in its memory
// pool is closed as not sent, and every later purchase spends at least one of
// its coins until a purchase that does is sent, so that at most one of them
// can ever be mined. Answers {"open": false}; refuses kOtherOpen when the
// open purchase is another, kNodeSilent while the node cannot answer and
// kConflicted for a conflicted transaction whose rival spend is less than
// kConflictBuried blocks deep, leaving it open; a deeper one is closed as not
// sent.
rt::Task<Result<Json>> market_purchase_ack(std::string txid);

// The monotonic clock a held purchase ages by (tests move it).
using Clock = std::function<std::chrono::steady_clock::time_point()>;
void set_clock_for_tests(Clock clock);

// Adds this module's commands to the table.
void register_commands(lib::Table& table);

}  // namespace market
