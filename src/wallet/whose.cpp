#include "wallet/whose.h"

#include "shell/lib.h"

namespace whose {

void register_commands(lib::Table& /*table*/) {}

}  // namespace whose
