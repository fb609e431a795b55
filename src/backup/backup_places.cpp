#include "backup/backup_places.h"

namespace backup {

void register_place_commands(lib::Table&) {}

}  // namespace backup
