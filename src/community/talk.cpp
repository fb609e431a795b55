#include "community/talk.h"

#include "shell/lib.h"

namespace talk {

void register_commands(lib::Table& /*table*/) {}

}  // namespace talk
