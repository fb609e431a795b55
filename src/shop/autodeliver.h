// The armed pass phrase of automatic delivery: the wallet pass phrase the owner
// hands over so that unattended work (automatic delivery, the takings sweep)
// can open the wallet without asking. Held in memory only, never written; the
// old text is overwritten with zeros whenever it is replaced or forgotten.
//
// (The namespace is `autodeliver` because `auto` is a keyword.)
#pragma once

#include <optional>
#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace autodeliver {

// A copy of the armed pass phrase, or nothing when not armed. Never fails.
std::optional<std::string> armed_pass();

// Arms with `passphrase`, replacing (and wiping) any earlier one. The caller
// checks the pass phrase against the node first.
void arm(std::string passphrase);

// Forgets the armed pass phrase; nothing happens when none is armed.
void auto_disable();

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace autodeliver
