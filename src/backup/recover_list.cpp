#include "backup/recover_list.h"

namespace recover {

void register_list_commands(lib::Table&) {}

}  // namespace recover
