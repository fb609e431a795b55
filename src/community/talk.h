// The talk key: the one key under which the program speaks in the public talk rooms.
#pragma once

namespace lib {
class Table;
}

namespace talk {

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace talk
