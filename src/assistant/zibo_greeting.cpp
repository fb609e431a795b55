#include "assistant/zibo_greeting.h"

namespace zibo_agent {

void register_zibo_greeting_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
