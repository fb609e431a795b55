#include "backup/backup_folders.h"

namespace backup {

void register_folder_commands(lib::Table&) {}

}  // namespace backup
