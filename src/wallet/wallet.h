// The node wallet's pass phrase: encrypt, change, unlock for a time, lock, and its state.
#pragma once

namespace lib {
class Table;
}

namespace wallet {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace wallet
