// The shop's presence announcement: a signed kind-30078 event that tells other
// shops and customers the shop is alive, where it takes orders from outside
// the shop's Wi-Fi, and what its living profile says now.
#pragma once

#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace shopkey {

// Builds the announcement for `asset` with the order address `url` (empty:
// not online), signs it with the signboard key and publishes it; answers the
// Nostr client's {ok, failed} or one Korean sentence. Writes nothing.
rt::Task<Result<Json>> announce(std::string asset, std::string url);

// Registers `shop_announce` and `shop_refresh`.
void register_announce_commands(lib::Table& table);

}  // namespace shopkey
