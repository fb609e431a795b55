#include "desktop/companion_layout.h"

namespace companion_layout {}  // namespace companion_layout
