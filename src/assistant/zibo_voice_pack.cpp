#include "assistant/zibo_voice_pack.h"

#include "shell/lib.h"

namespace zibo_voice_pack {

void register_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_voice_pack
