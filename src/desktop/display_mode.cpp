#include "desktop/display_mode.h"

namespace display_mode {

bool starts_without_main() { return false; }

void setup() {}

void register_commands(lib::Table& /*table*/) {}

}  // namespace display_mode
