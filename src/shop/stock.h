// Stock figures of menu entries: which figure counts, and settling the figures
// of a menu edited on a screen that was loaded before later sales.
#pragma once

#include <cstdint>
#include <optional>

#include "common/core.h"

namespace stock {

// The entry's stock limit: its `stock` when that is a JSON integer within the
// signed 64-bit range. Anything else (missing, null, 3.0, "3", larger
// integers, an entry that is not an object) is not counted.
std::optional<std::int64_t> stock_limit(const Json& entry);

// Settles the desk's `stock_seen` markers of `new_menu` against `stored_menu`
// and removes them. An entry whose `stock` is still exactly the figure the desk
// showed takes the stored figure of the first stored entry of the same name
// (when that one is counted), so units sold meanwhile are not given back; an
// edited figure wins. A `new_menu` that is not an array is left alone.
void merge_seen(Json& new_menu, const Json& stored_menu);

}  // namespace stock
