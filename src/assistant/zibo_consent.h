// The owner's consent to share the shop's data with the assistant's tools, kept in "zibo-consent.json".
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Registers zibo_consent and zibo_consent_save (called by zibo_agent::register_commands).
void register_zibo_consent_commands(lib::Table& table);

}  // namespace zibo_agent
