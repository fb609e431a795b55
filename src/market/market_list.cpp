#include "market/market_list.h"

namespace market {

void register_list_commands(lib::Table& /*table*/) {}

}  // namespace market
