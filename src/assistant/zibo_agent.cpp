#include "assistant/zibo_agent.h"

#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "assistant/zibo_greeting.h"
#include "assistant/zibo_public.h"
#include "assistant/zibo_today.h"
#include "assistant/zibo_tool_data.h"
#include "assistant/zibo_tools.h"
#include "shell/lib.h"

namespace zibo_agent {

void register_commands(lib::Table& table) {
  register_zibo_tools_commands(table);
  register_zibo_tool_data_commands(table);
  register_zibo_consent_commands(table);
  register_zibo_audit_commands(table);
  register_zibo_today_commands(table);
  register_zibo_greeting_commands(table);
  register_zibo_public_commands(table);
}

}  // namespace zibo_agent
