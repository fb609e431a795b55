#include "mining/mining_econ.h"

namespace mining {

void register_econ_commands(lib::Table& /*table*/) {}

}  // namespace mining
