#include "market/swap.h"

namespace swap {

void register_offer_commands(lib::Table& /*table*/) {}

}  // namespace swap
