#include "backup/lockbox_commands.h"

namespace lockbox {

void register_commands(lib::Table&) {}

}  // namespace lockbox
