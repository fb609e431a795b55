#include "mining/miner_lines.h"

namespace mining {

void register_line_commands(lib::Table& /*table*/) {}

}  // namespace mining
