#include "market/swap_check.h"

namespace swap {

void register_check_commands(lib::Table& /*table*/) {}

}  // namespace swap
