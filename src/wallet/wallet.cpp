#include "wallet/wallet.h"

#include "shell/lib.h"

namespace wallet {

void register_commands(lib::Table& /*table*/) {}

}  // namespace wallet
