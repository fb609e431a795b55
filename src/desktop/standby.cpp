#include "desktop/standby.h"

namespace display_mode {

void register_standby_commands(lib::Table& /*table*/) {}

}  // namespace display_mode
