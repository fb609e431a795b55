// The pass phrase armed for unattended sending: the takings sweep and the
// shop's automatic delivery (shop/autodeliver.h) send with it. It lives in
// memory only, is handed out as a copy, and the old text is overwritten with
// zeros whenever it is replaced or forgotten.
//
// (The namespace is `autodeliver`, the delivery's, because `auto` is a keyword.)
#pragma once

#include <optional>
#include <string>

namespace autodeliver {

// A copy of the armed pass phrase, or nothing when not armed. Never fails.
std::optional<std::string> armed_pass();

// Arms with `passphrase`, replacing (and wiping) any earlier one. The caller
// checks the pass phrase against the node first.
void arm(std::string passphrase);

// Forgets the armed pass phrase; nothing happens when none is armed.
void auto_disable();

}  // namespace autodeliver
