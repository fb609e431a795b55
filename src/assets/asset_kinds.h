// The eleven kinds of issuance the new-asset wizard offers on its first page,
// with their burn, name shape and Korean help texts.
#pragma once

#include "common/core.h"

namespace lib {
class Table;
}

namespace issue2 {

// The kinds as a new JSON array, built from literals on every call: each
// {"id", "name", "burn" (RVN, held as a fraction), "form", "one_line", "when",
// "examples" [{"case", "name", "why"}], "not_for"}, and for the four label
// templates also "needs_owner" and "preset" {"kind", "name_prefix", "qty",
// "units", "reissuable", "cover_required"}.
Json asset_kinds();

// Registers `asset_kinds` (synchronous; arguments are ignored).
void register_kinds_commands(lib::Table& table);

}  // namespace issue2
