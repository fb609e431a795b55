// What the node, its log and the other restores meet of a wallet restore from
// recovery words (backup/words_restore.h): the flags of a restore under way
// and the stage it saved, which keep the node from being started or asked
// while the restore needs it quiet, and the masking of node texts that may
// quote the words. The restore itself sits above the node and sets these.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace words_restore {

// True while a words-restore flow runs; no other restore is admitted meanwhile.
inline std::atomic<bool> BUSY{false};

// True while the restored wallet is being rescanned; the gateway then refuses
// every method but "stop" and "abortrescan".
inline std::atomic<bool> RESCAN{false};

// The saved state of a restore, in the app folder.
inline constexpr std::string_view kStateFile = "words-restore.json";

inline constexpr std::string_view kRescanHold =
    "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.";
inline constexpr std::string_view kStageHold =
    "지갑을 되살리는 중이라 노드를 켜지 않았습니다. 「이 컴퓨터 › 백업 › 복구 단어로 되살리기」에서 이어 하거나 "
    "옛 지갑으로 되돌려 주세요.";
// Shown instead of a node log line that may quote recovery words.
inline constexpr std::string_view kMaskedLine = "(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)";

// What a restore saved about itself: the stage it reached ("" before any) and
// the name the current wallet was set aside under, when it was.
struct State {
  std::string stage;
  std::optional<std::string> aside;
};

// Whether a set-aside wallet name may be trusted: 11 to 79 bytes, starting
// "wallet.dat.", nothing but ASCII letters, digits, "-" and ".". So a damaged
// or hostile state file cannot steer a move outside the node folder.
bool aside_name_ok(std::string_view name);

// The state saved in "words-restore.json" of `data_folder`, or nothing when the
// file is missing, unreadable, not a state, or names an untrustworthy aside.
std::optional<State> read_state(const std::filesystem::path& data_folder);

// Why a restore keeps the node from being started or restarted now, or
// nothing: the rescan, or a saved stage of "creating", "undoing",
// "set_aside", or "stopping" while a restore runs.
std::optional<std::string> node_start_hold();

// True when a node's error text may quote recovery words (it mentions
// "mnemonic" in any ASCII letter case); such a text is never shown.
inline bool masks_node_error(std::string_view said) {
  return text::ascii_lower(said).find("mnemonic") != std::string::npos;
}

// The line as it may be shown: kMaskedLine when it may quote recovery words.
std::string mask_line(std::string line);

// True while a restore runs (or rescans), or while its saved stage is anything but "",
// "closed" or "undone": the node's debug log is then not shown at all.
bool log_hidden();

}  // namespace words_restore
