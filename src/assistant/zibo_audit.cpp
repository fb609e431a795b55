#include "assistant/zibo_audit.h"

namespace zibo_agent {

void register_zibo_audit_commands(lib::Table& table) { (void)table; }

}  // namespace zibo_agent
