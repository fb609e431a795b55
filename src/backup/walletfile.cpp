#include "backup/walletfile.h"

namespace walletfile {

void register_commands(lib::Table&) {}

}  // namespace walletfile
