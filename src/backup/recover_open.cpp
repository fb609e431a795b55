#include "backup/recover_open.h"

namespace recover {}  // namespace recover
