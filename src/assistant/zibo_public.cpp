#include "assistant/zibo_public.h"

namespace zibo_agent {

void register_zibo_public_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
