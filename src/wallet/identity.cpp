#include "wallet/identity.h"

#include "shell/lib.h"

namespace identity {

void register_commands(lib::Table& /*table*/) {}

}  // namespace identity
