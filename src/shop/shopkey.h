// The shop's signboard key, the tagged key derivation and the program's one Nostr event signer.
#pragma once

namespace lib {
class Table;
}

namespace shopkey {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace shopkey
