// The creation history, "create_history.json" in the data folder: so far only
// its lock and the set of file fingerprints stamped into assets made on this
// computer, which other screens read to tell such fingerprints apart from the
// IPFS addresses of real files.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace create_history {

inline constexpr std::string_view kFileName = "create_history.json";

// Serialises every read and write of the history file in this process.
extern std::mutex LOCK;

// The texts of the history's "fingerprints" list (other elements skipped),
// read under LOCK. Empty when the file is missing, cannot be read, is not a
// healthy history ({"version": 1, "fingerprints": [...], "entries": [...]})
// or holds no fingerprint. Never fails.
std::set<std::string> fingerprint_set();

}  // namespace create_history
