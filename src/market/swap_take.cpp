#include "market/swap_take.h"

namespace swap {

void register_take_commands(lib::Table& /*table*/) {}

}  // namespace swap
