#include "backup/backup_storage.h"

namespace backup_storage {}  // namespace backup_storage
