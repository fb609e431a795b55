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

// The delivered set "fills.json" in the data folder: the payment addresses
// whose sale was delivered, each with the start of the UTC day it was last
// marked. Automatic delivery never sends for an address in it again, so it
// outlives restarts. The set is read from the file once per data folder.
inline constexpr const char* kFillsFile = "fills.json";

// Whether `address` is in the delivered set.
bool already_filled(const std::string& address);

// Adds `address` (today's day stamp) and saves the set; when it then holds
// more than 5 000 addresses only the 4 000 with the latest days stay. A failed
// save keeps the mark in memory and is reported on standard error.
void mark_filled(const std::string& address);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace autodeliver
