#include "mining/gpu.h"

namespace mining {

void register_gpu_commands(lib::Table& /*table*/) {}

}  // namespace mining
