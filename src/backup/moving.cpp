#include "backup/moving.h"

namespace moving {

void register_commands(lib::Table&) {}

}  // namespace moving
