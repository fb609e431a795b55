#include "desktop/display_tray.h"

namespace display_mode {

}  // namespace display_mode
