#include "market/market.h"

namespace market {

void register_commands(lib::Table& /*table*/) {}

}  // namespace market
