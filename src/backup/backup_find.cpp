#include "backup/backup_find.h"

namespace backup_find {}  // namespace backup_find
