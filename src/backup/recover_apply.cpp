#include "backup/recover_apply.h"

namespace recover {

void register_apply_commands(lib::Table&) {}

}  // namespace recover
