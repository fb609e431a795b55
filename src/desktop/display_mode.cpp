#include "desktop/display_mode.h"

namespace display_mode {

bool starts_without_main() { return false; }

}  // namespace display_mode
