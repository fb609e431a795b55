// The unattended pass over the web orders the maker's service lists: while
// automatic delivery is armed, each listed order is delivered through the
// web-order delivery with the armed pass phrase, within a per-asset daily cap.
#pragma once

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace autodeliver {

// At most this many items are looked at per pass; later ones wait for the next.
inline constexpr std::size_t kWebItemsPerPass = 20;

// {"sent", "skipped", "armed"}. Never fails: every failure of an item is a
// skipped row and the pass goes on.
rt::Task<Json> auto_deliver_web(Json items, double daily_cap);

// The desktop command of the pass.
void register_web_commands(lib::Table& table);

}  // namespace autodeliver
