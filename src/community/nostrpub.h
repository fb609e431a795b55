// The program's one Nostr client: the publish gate, the relay targets, publishing and queries.
#pragma once

namespace lib {
class Table;
}

namespace nostrpub {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace nostrpub
