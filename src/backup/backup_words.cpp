#include "backup/backup_words.h"

namespace backup {

void register_words_commands(lib::Table&) {}

}  // namespace backup
