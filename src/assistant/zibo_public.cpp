#include "assistant/zibo_public.h"

#include "shell/lib.h"

namespace zibo_agent {

void register_public_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
