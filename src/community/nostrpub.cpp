#include "community/nostrpub.h"

#include "shell/lib.h"

namespace nostrpub {

void register_commands(lib::Table& /*table*/) {}

}  // namespace nostrpub
