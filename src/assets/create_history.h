// The creation history, "create_history.json" in the data folder, as far as
// other parts of the program read it so far: its lock and the file
// fingerprints this computer stamped into assets in place of an IPFS content
// identifier. They look like CIDv0 texts but name nothing on IPFS, so screens
// that show an asset's file tell them apart before asking the daemon.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lib {
class Table;
}

namespace create_history {

inline constexpr std::string_view kFileName = "create_history.json";

// Held around every read and write of the history file, never across a wait.
extern std::mutex LOCK;

// The texts of the history's "fingerprints" list (other elements skipped),
// read under LOCK. Empty when the file is missing, cannot be read, is not a
// healthy history ({"version": 1, "fingerprints": [...], "entries": [...]})
// or holds no fingerprint. Never fails.
std::set<std::string> fingerprint_set();

// Registers `create_fingerprints`: the set above as an ascending array.
void register_fingerprint_commands(lib::Table& table);

}  // namespace create_history
