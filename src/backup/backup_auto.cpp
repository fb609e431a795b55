#include "backup/backup_auto.h"

namespace backup {

void register_auto_commands(lib::Table&) {}

}  // namespace backup
