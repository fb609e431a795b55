// The creation history ("create_history.json" in the app folder), as far as
// other parts of the program read it: the list of file fingerprints this
// computer stamped into assets in place of an IPFS content identifier. They
// look like CIDv0 texts but name nothing on IPFS, so screens that show an
// asset's file tell them apart before asking the daemon.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace lib {
class Table;
}

namespace create_history {

// Held around every read and write of the history file, never across a wait.
extern std::mutex LOCK;

// The texts of the file's "fingerprints" list; empty when the file is
// missing or cannot be read. Never fails.
std::set<std::string> fingerprint_set();

// Registers `create_fingerprints`: the set above as an ascending array.
void register_fingerprint_commands(lib::Table& table);

}  // namespace create_history
