#include "mining/miner.h"

namespace mining {

void miner_stop() {}

void register_miner_commands(lib::Table& /*table*/) {}

}  // namespace mining
