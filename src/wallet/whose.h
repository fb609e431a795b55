// Whose an address is, what sits at it, and the owner-token pin of asset calls.
#pragma once

namespace lib {
class Table;
}

namespace whose {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace whose
