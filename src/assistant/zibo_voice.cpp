#include "assistant/zibo_voice.h"

#include "shell/lib.h"

namespace zibo_voice {

void register_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_voice
