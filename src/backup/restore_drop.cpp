#include "backup/restore_drop.h"

namespace restore_drop {

void register_commands(lib::Table&) {}

}  // namespace restore_drop
