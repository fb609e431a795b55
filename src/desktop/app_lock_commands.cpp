#include "desktop/app_lock_commands.h"

namespace app_lock {

void register_commands(lib::Table& /*table*/) {}

}  // namespace app_lock
