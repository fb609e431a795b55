// Wallet restore from recovery words. For now: the flag the node gateway reads.
#pragma once

#include <atomic>

namespace words_restore {

// True while the restored wallet is being rescanned; the gateway then refuses
// every method but "stop" and "abortrescan".
inline std::atomic<bool> RESCAN{false};

}  // namespace words_restore
