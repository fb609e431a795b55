#include "backup/restore_lock.h"

namespace recover::restore_lock {}  // namespace recover::restore_lock
