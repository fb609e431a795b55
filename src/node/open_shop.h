// The shop's start button: the services the usage mode asks for, then whether
// the shop can take orders. It reads the usage mode and the shop's health, which
// themselves sit above the node's services, so it is kept apart from services.h.
#pragma once

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace services {

// Starts what the usage mode asks for (IPFS only with its flag; the node always),
// gives it 1.5 s, then asks whether the shop can take orders with the phone link
// and the tunnel counted off: {"services": start report, "health": readiness}.
rt::Task<Json> open_shop();

// Registers open_shop.
void register_open_shop(lib::Table& table);

}  // namespace services
