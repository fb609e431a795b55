#include "shop/shopkey.h"

#include "shell/lib.h"

namespace shopkey {

void register_commands(lib::Table& /*table*/) {}

}  // namespace shopkey
