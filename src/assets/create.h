// Batch creation: the create step that sends one brand, ticket or batch of
// unique works to the node with the creation history kept in step, the file
// fingerprint of a document the owner dropped on the
// main window (the text stamped into an asset as its file address when the
// file itself is not put on IPFS), the read-only node queries the create
// screen asks around a create step, and the commands that settle a send whose
// outcome stayed open.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace create {

// True while one create step runs; the step sets it before its sending mark
// and clears it after its outcome mark, so a "sending" entry seen while it is
// false was cut off by a stopped program.
inline std::atomic<bool> ISSUING{false};

// ---------------------------------------------------------------------------
// The create step

inline constexpr std::string_view kBadBrand = "브랜드 이름을 확인해 주세요.";
inline constexpr std::string_view kBadFingerprint = "파일 지문 모양이 올바르지 않습니다.";
inline constexpr std::string_view kBadStep = "알 수 없는 만들기 단계입니다.";
inline constexpr std::string_view kBrandAlone = "이름 등록에는 다른 것을 붙이지 않습니다.";
inline constexpr std::string_view kOneTicket = "티켓 이름은 하나여야 합니다.";
inline constexpr std::string_view kTicketNotUnder = "티켓 이름이 브랜드 아래에 있지 않습니다.";
inline constexpr std::string_view kTicketShape = "티켓 이름 모양을 확인해 주세요.";
inline constexpr std::string_view kWorkNotUnder = "작품 이름이 브랜드 아래에 있지 않습니다.";
inline constexpr std::string_view kWorkShape = "작품 이름 모양을 확인해 주세요.";
inline constexpr std::string_view kSameTwice = "같은 이름이 두 번 들어 있습니다.";
inline constexpr std::string_view kBusy =
    "ISSUE_BUSY: 다른 만들기를 보내는 중이에요. 끝난 뒤에 다시 해 주세요.";
inline constexpr std::string_view kAlreadyThere =
    "ALREADY_THERE: 이 이름은 이미 공개 장부가나 지갑에 있어요. 방금 보낸 것이 기록된 것일 수 있으니 다시 "
    "만들지 말고 「만든 것」과 자산 화면을 먼저 확인해 주세요.";
// A step that names no history entry would burn with nothing written first:
// a lost answer could then not be told from a send that never left.
inline constexpr std::string_view kNoHistory =
    "만든 기록 없이 보내지 않아요. 기록을 먼저 시작한 뒤 다시 해 주세요.";

inline constexpr std::uint64_t kMaxTickets = 1'000'000;
inline constexpr std::size_t kMaxUniques = 50;

// The one node call of a create step.
struct CallPlan {
  std::string method;  // "issue" or "issueunique"
  Json params;         // positional
};

// Checks a step ("brand", "ticket" or "uniques") against the creation rules
// and turns it into its node call; the first broken rule's sentence
// otherwise. The change address, when given, is where the brand's owner
// token goes back to (ticket and uniques steps). Pure.
Result<CallPlan> plan_call(std::string_view step, std::string_view brand,
                           const std::vector<std::string>& names, std::uint64_t quantity,
                           const std::optional<std::string>& fingerprint,
                           const std::optional<std::string>& change);

// Sends the plan once: the transaction id of the node's answer (registered as
// ours), or the open-outcome failure when the answer holds none.
rt::Task<Result<Json>> issue_now(CallPlan plan);

// One create step, the command "create_issue": checks, owner-token pin, the
// busy flag, the open-outcome refusal, the name's existence, the sending mark,
// the send inside the shared wallet unlock and the outcome mark. Answers the
// owner-token report with "txid". A step needs its history entry (kNoHistory).
rt::Task<Result<Json>> create_issue(std::string step, std::string brand, std::vector<std::string> names,
                                    std::uint64_t quantity, std::optional<std::string> ipfs_hash,
                                    std::optional<std::string> passphrase,
                                    std::optional<std::string> history_id);

// ---------------------------------------------------------------------------
// Fingerprints

inline constexpr std::string_view kNotDropped = "이 파일은 창에 떨어뜨린 것이 아닙니다.";
inline constexpr std::string_view kReadFailed = "파일을 읽지 못했어요.";
inline constexpr std::string_view kNotAFile = "폴더가 아니라 파일 하나를 놓아 주세요.";
inline constexpr std::string_view kTooBig = "512MB 이하 파일만 붙일 수 있어요.";

// The largest file fingerprinted, 512 MiB (exactly that size is taken).
inline constexpr std::uint64_t kMaxBytes = 536'870'912;

// The fingerprint of 32 digest bytes: base58 of 0x12 0x20 and the digest, a
// 46-character text that looks like a version-0 IPFS address but names no
// content there.
std::string fingerprint_of(const std::array<std::uint8_t, 32>& digest);

// {"fingerprint", "name" (the path's last component, invalid UTF-8 replaced),
// "size" (bytes, as the file system reported before reading)} of the file at
// the path (links followed), or kReadFailed, kNotAFile, kTooBig. Reads the
// whole file: call it on the blocking pool.
Result<Json> fingerprint_file(const std::string& path);

// fingerprint_file() on the blocking pool for a path dropped on the main
// window; kNotDropped for any other path, which is never read.
rt::Task<Result<Json>> create_dropped_fingerprint(std::string path);

// ---------------------------------------------------------------------------
// Create screen queries: nothing here changes anything or holds a lock.

inline constexpr std::string_view kTooManyNames = "한 번에 60개까지 확인할 수 있습니다.";
inline constexpr std::string_view kBadTxid = "거래 번호를 확인해 주세요.";
inline constexpr std::size_t kMaxNames = 60;

// True when an asset of exactly that name is in this wallet (unconfirmed
// included) or already on the chain; the node's failure text, or the name
// look-up's cannot-tell text, when neither answers clearly.
rt::Task<Result<bool>> name_used(std::string name);

// The brands of a "listmyassets" answer: every owner token held with an
// amount of at least 1 whose name has neither "/" nor "#", without its "!",
// ascending by bytes.
std::vector<std::string> root_owner_tokens(const Json& list);

// One answer per name, true for a used one; the first failure ends it.
rt::Task<Result<Json>> create_names_taken(std::vector<std::string> names);

// {"brands", "pending", "spendable", "locked"}.
rt::Task<Result<Json>> create_status();

// The wallet's confirmation count of the transaction, negative for one in
// conflict with the chain.
rt::Task<Result<Json>> create_tx_state(std::string txid);

// ---------------------------------------------------------------------------
// Settling a send whose outcome stayed open

inline constexpr std::string_view kStillOpen =
    "아직 보냈는지 몰라요. 기록될 때까지 기다린 뒤 다시 확인해 주세요.";
// How long an open send without any trace waits before it may be taken as not sent.
inline constexpr std::int64_t kOpenSeconds = 3600;

// Under the history's lock: settles sends cut off by a stopped program and
// answers a copy of the first unresolved entry, or null.
Result<Json> create_unresolved();

// {"state", "entry" | "waited"}: what became of the entry's open send. A send
// whose name is found is recorded as sent. An open send is only answered
// "not-sent" after kOpenSeconds when the wallet also holds no transaction of
// its names that was neither abandoned nor overtaken by a conflicting spend:
// a send that fell out of the mempool stays the wallet's until the owner
// abandons it, and the wallet may broadcast it again at any time.
rt::Task<Result<Json>> create_resolve(std::string id);

// Rolls the entry back to its state before the send, only when
// create_resolve() answers "not-sent" and the entry, under the lock, still
// holds the very open send that answer judged; else kStillOpen.
rt::Task<Result<Json>> create_resolve_not_sent(std::string id);

// Unix seconds the settling commands judge by, and a clock in its place for
// tests (empty: the history's).
std::int64_t now();
void use_clock(std::function<std::int64_t()> clock);

// Registers `create_issue` {step, brand, names, quantity, ipfsHash,
// passphrase, historyId}, `create_dropped_fingerprint` {path}, `create_names_taken` {names},
// `create_status`, `create_tx_state` {txid}, `create_resolve` {id},
// `create_resolve_not_sent` {id} and `create_unresolved`.
void register_commands(lib::Table& table);

}  // namespace create
