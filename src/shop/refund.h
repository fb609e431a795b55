// The registry of the transactions this program sent itself since it started.
//
// Every feature that moves coins or assets out of the node wallet registers the
// transaction id right after the node accepted the send, so that the wallet
// page can tell spends made by this program from spends made by anyone else.
// Memory only: after every start it is empty again.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "common/core.h"

namespace lib {
class Table;
}

namespace refund {

// Registers one transaction id; an empty text is ignored. Never fails.
void remember_ours(std::string_view txid);

// A copy of the registry, taken under its lock.
std::unordered_set<std::string> ours_snapshot();

// The desktop commands of the registry.
void register_commands(lib::Table& table);

}  // namespace refund
