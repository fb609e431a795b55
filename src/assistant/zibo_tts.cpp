#include "assistant/zibo_tts.h"

#include "shell/lib.h"

namespace zibo_tts {

void register_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_tts
