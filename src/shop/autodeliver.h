// The armed pass phrase of automatic delivery: the wallet pass phrase the owner
// hands over so that unattended work (automatic delivery, the takings sweep)
// can open the wallet without asking. Held in memory only, never written; the
// old text is overwritten with zeros whenever it is replaced or forgotten.
//
// (The namespace is `autodeliver` because `auto` is a keyword.)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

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

// The ownership tokens the wallet holds (its assets whose names end with
// "!"), in the node's order; or the node's error text. Unattended sending
// must not be armed while any are here.
rt::Task<Result<std::vector<std::string>>> owner_tokens();

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace autodeliver
