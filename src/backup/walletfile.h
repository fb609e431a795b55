// Wallet files: the wallet pass-phrase checks and importing a locked wallet
// file.
#pragma once

#include "shell/lib.h"

namespace walletfile {

void register_commands(lib::Table& t);

}  // namespace walletfile
