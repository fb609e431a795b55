// Keys made from the wallet's recovery words, and the talk identity moved onto them.
#pragma once

namespace lib {
class Table;
}

namespace identity {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace identity
