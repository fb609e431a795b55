// The owner's commands of the restore from recovery words (see
// words_restore.h for the stages and what each command promises).
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace words_restore {

inline constexpr std::string_view kAlreadyRunning =
    "복구 단어로 되살리기가 이미 진행 중입니다. 끝난 뒤 다시 해 주세요.";
inline constexpr std::string_view kWalletDisabled =
    "노드 설정에 지갑이 꺼져 있어(disablewallet) 복구 단어로 되살릴 수 없습니다.";
// "{name}" stands for the configured wallet file.
inline constexpr std::string_view kOtherWalletFile =
    "노드가 wallet.dat 이 아닌 지갑 파일({name})을 쓰도록 설정돼 있어 되살리지 않았습니다.";

inline constexpr std::string_view kCannotClose =
    "아직 끝나지 않은 단계라 닫을 수 없습니다. 확인하거나 옛 지갑으로 되돌려 주세요.";

// words_restore_preflight: checks and addresses only; changes nothing.
rt::Task<Result<Json>> preflight(std::string words, std::optional<std::string> passphrase);

// words_restore_status: the saved stage with this process's flags.
rt::Task<Result<Json>> status();

// words_restore_start {words, passphrase?, walletPass?}: stopping → set_aside
// → creating → created (see words_restore.h). {stage, first_receive,
// first_change}.
// `words_pass`: the recovery-words pass phrase of the wallet set aside, when
// its own recovery words are the proof (preflight's "proof_words").
rt::Task<Result<Json>> start(std::string words, std::optional<std::string> passphrase,
                             std::optional<std::string> wallet_pass, std::optional<std::string> words_pass = {});

// words_restore_check: at created, the saved first addresses must be the
// node's own at their paths; then the node restarts normally. {match, stage,
// plan}.
rt::Task<Result<Json>> check();

// words_restore_rescan: rescanblockchain [0] in the background. {stage,
// to_height}.
rt::Task<Result<Json>> rescan();

// words_restore_abort: "abortrescan" while the rescan runs. {aborted}.
rt::Task<Result<Json>> abort_rescan();

// words_restore_undo: the set-aside wallet back as "wallet.dat". {stage,
// kept (the name the restored wallet moved to, or null)}.
rt::Task<Result<Json>> undo();

// The restore's normal restart of the node: a "prune" plan first marks
// "words-reindex", then the parts start as the usage mode wants them.
rt::Task<Json> start_normal(std::string plan);

// How long a step waits for the node to stop (120 s unless a test sets it).
void set_stop_limit_for_tests(std::chrono::milliseconds limit);

// words_restore_close: a finished or interrupted restore (an interrupted
// stopping or rescanning, waiting_rescan, rescanned, reindexing, undone)
// becomes "closed"; the node launch agent, when the restore held it, is put
// back first. {stage: "closed"}. Blocking.
Result<Json> close(const std::function<std::time_t()>& now = {});

// The eight commands: words_restore_preflight, _start, _check, _rescan,
// _abort, _undo, _status and _close.
void register_commands(lib::Table& t);

}  // namespace words_restore
