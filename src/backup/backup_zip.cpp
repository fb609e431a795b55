#include "backup/backup_zip.h"

namespace backup {

void register_zip_commands(lib::Table&) {}

}  // namespace backup
