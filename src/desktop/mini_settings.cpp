#include "desktop/mini_settings.h"

namespace mini {

void register_settings_commands(lib::Table& /*table*/) {}

}  // namespace mini
