// Wallet restore from recovery words. For now: the rescan flag the node gateway
// reads, and the two questions a node start asks about a restore.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace words_restore {

// True while the restored wallet is being rescanned; the gateway then refuses
// every method but "stop" and "abortrescan".
inline std::atomic<bool> RESCAN{false};

inline constexpr std::string_view kRescanHold =
    "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.";

// Why a restore keeps the node from being started or restarted now, or nothing.
// (Only the rescan holds it so far: the restore's saved stages are not kept yet.)
inline std::optional<std::string> node_start_hold() {
  if (RESCAN.load()) return std::string(kRescanHold);
  return std::nullopt;
}

// True when a node's error text may quote recovery words (it mentions "mnemonic"
// in any ASCII letter case); such a text is never shown.
inline bool masks_node_error(std::string_view said) {
  return text::ascii_lower(said).find("mnemonic") != std::string::npos;
}

}  // namespace words_restore
