#include "assistant/zibo_consent.h"

namespace zibo_agent {

void register_zibo_consent_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
