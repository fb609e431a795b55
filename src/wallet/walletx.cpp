#include "wallet/walletx.h"

#include "shell/lib.h"

namespace walletx {

void register_commands(lib::Table& /*table*/) {}

}  // namespace walletx
