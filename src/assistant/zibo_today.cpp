#include "assistant/zibo_today.h"

namespace zibo_agent {

void register_zibo_today_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
