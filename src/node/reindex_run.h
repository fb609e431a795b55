// Rebuilding the node's indexes and chain state, and watching the node's health.
//
// Reindex runs: switching the address and asset indexes on takes one full
// "-reindex" of the chain (hours, payment checks stop meanwhile). The start
// switches the indexes on in "vezav.conf", stops the node, starts it again with
// "-reindex" and waits for it; the progress check follows the node until it has
// caught up with both indexes answering, and only then records the indexes as
// built (markers "reindexed-assetindex", "reindexed-addressindex").
//
// Chain health: the tail of the node's debug log (recovery-word lines masked),
// the corrupted-database verdict and its repair ("-reindex-chainstate" at the
// next start), and the stall check with the measured block rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "node/reindex_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace reindex_run {

// ---------------------------------------------------------------------------
// Reindex runs.

inline constexpr std::string_view kAlreadyRunning = "이미 다시 훑고 있습니다.";
inline constexpr std::string_view kPruned =
    "오래된 블록을 지우는(prune) 노드라서 주소·자산 색인을 만들 수 없습니다. 전체 장부를 두는 노드에서만 켤 "
    "수 "
    "있습니다.";
inline constexpr std::string_view kNoNodeProgram = "ravend 를 찾지 못했습니다.";
inline constexpr std::string_view kRelaunchFailed = "노드를 다시 띄우지 못했습니다: ";
inline constexpr std::string_view kNotBack =
    "노드가 다시 뜨지 않았습니다. 「이 컴퓨터」에서 상태를 봐 주세요.";
inline constexpr std::string_view kOldNodeStays =
    "노드가 멈추지 않아서 다시 훑기를 시작하지 않았습니다. 노드가 꺼진 뒤 다시 눌러 주세요.";

// The probes: each index answers a call of its own once it is built.
inline constexpr std::string_view kAssetProbeMethod = "listaddressesbyasset";
inline constexpr std::string_view kAssetProbeName = "SHOP.ZULTO";
inline constexpr std::string_view kAddressProbeMethod = "getaddressbalance";
// How a node started without its asset index answers the asset probe: a result
// text beginning so (not an error), which must not pass for a built index.
inline constexpr std::string_view kAssetIndexOff = "_This rpc call is not functional";
inline constexpr std::string_view kAddressProbeAddress = "RXissueAssetXXXXXXXXXXXXXXXXXhhZGt";

// A node counts as caught up from this verification progress on (with its
// blocks equal to its headers).
inline constexpr double kCaughtUpProgress = 0.9999;

// Whether an answer to the asset probe shows a working index: the call
// succeeded and its result is not a text that begins with kAssetIndexOff or
// names "assetindex".
bool asset_index_answers(const Result<Json>& answer);

// Writes (on) or removes (off) "reindex-armed"; answers whether it exists now.
bool reindex_arm(bool on);

// The node launch agent's file.
std::filesystem::path plist_path();

// Takes the node launch agent out of play while the node is down for work on
// its folder, so the agent manager does not start a second node meanwhile.
// Answers whether the agent file exists (the take-down was then asked for).
// Blocking.
bool agent_hold();

// Puts the agent back when its file exists. Blocking.
void agent_release();

// Whether a "getblockchaininfo" answer shows a node that has caught up:
// verification progress of at least kCaughtUpProgress and blocks equal to headers.
bool caught_up(const Json& chain_info);

// The reindex start: the admission checks (a words restore holding the node, a
// pruned node, a run under way), then run(). {started: true} or the sentence.
rt::Task<Result<Json>> reindex_start();

// The start's body: indexes on in "vezav.conf" (the other keys kept), node
// stopped and gone, started again with "-reindex", answering.
rt::Task<Result<Json>> run();

// {running, progress, blocks, answers, assets, caught_up}. "answers" is true
// only when both index probes answer and the node has caught up: then the run
// is finished, the markers are written, the agent is back and the flag is
// cleared. Never fails.
rt::Task<Json> reindex_progress();

// The waits of the start (tests shorten them): the pause between the checks
// that the old node is gone (60 tries, 1 s) and between the calls that wait for
// the new node (90 tries, 2 s).
void set_waits_for_tests(std::chrono::milliseconds gone_pause, std::chrono::milliseconds answer_pause);

// ---------------------------------------------------------------------------
// Chain health.

inline constexpr std::string_view kLogHidden =
    "지갑을 되살리는 동안과 끝난 직후에는 노드 기록을 보여 드리지 않습니다 — 복구 단어가 섞일 수 "
    "있어서입니다.";
inline constexpr std::string_view kNoLog = "노드 기록 파일을 찾지 못했습니다.";
inline constexpr std::string_view kLogUnread = "기록을 읽지 못했습니다.";
inline constexpr std::string_view kMaskedLine = "(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)";
inline constexpr std::string_view kBrokenWhy =
    "장부가 깨졌습니다. 노드가 켜질 때마다 그 자리를 만나 스스로 꺼집니다.";
inline constexpr std::string_view kBrokenHow =
    "계산을 다시 하면 고쳐집니다. 블록 파일은 그대로 쓰므로 다시 받지 않습니다.";
inline constexpr std::string_view kHealNote =
    "계산을 다시 하기 시작했습니다. 블록 파일은 다시 받지 않습니다 — 몇 시간 걸릴 수 있고, 그동안 컴퓨터를 "
    "켜 두시면 "
    "됩니다.";
inline constexpr std::string_view kHealMarkFailed = "표시를 못 남겼습니다: ";
inline constexpr std::string_view kStalledWhy =
    "블록 수가 늘지 않고 있습니다. 디스크가 꽉 찼거나, 노드가 멈췄을 수 있습니다.";

// The last 40 lines of the node's "debug.log" (read from 16 KiB before its end),
// lines that may hold recovery words masked: {ok: true, path, size_mb, lines},
// or {ok: false, why[, path]}. Nothing at all while a words restore is under way.
Json node_log_tail();

// {known: true, broken, why, how} from the log tail: broken when its last
// corruption line is not followed by a progress line; {broken: false, known:
// false} when the tail could not be read.
Json chain_broken();

// Leaves "chainstate-heal", stops our services, waits, starts them again (the
// node with "-reindex-chainstate"): {ok: the node started, note}, or
// "표시를 못 남겼습니다: …" when the marker cannot be written.
rt::Task<Result<Json>> chain_heal();

// The pause between the stop and the start of the repair (3 s). Tests shorten it.
void set_heal_pause_for_tests(std::chrono::milliseconds pause);

// {known: false} without a block count; {known: true, stalled: false, blocks,
// rate} after a growth; {known: true, stalled, blocks, quiet_min, why} without.
rt::Task<Json> sync_stalled();

// The stall check's arithmetic on the process-wide memory: one block count
// seen at `now` (Unix seconds) gives the verdict.
Json stall_step(std::int64_t count, std::int64_t now);

// Forgets the remembered count and the rate (tests).
void reset_stall_memory_for_tests();

// The clock of the stall check (nullptr: the system clock). Tests inject it.
void set_clock_for_tests(std::function<std::int64_t()> clock);

// Registers reindex_start, reindex_progress, reindex_state, reindex_arm,
// node_log_tail, chain_broken, chain_heal and sync_stalled.
void register_commands(lib::Table& table);

}  // namespace reindex_run
