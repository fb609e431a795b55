#include "backup/lockbox.h"

namespace lockbox {}  // namespace lockbox
