// Stock figures of menu entries: which figure counts, settling the figures of
// a menu edited on a screen that was loaded before later sales, and the units
// that orders waiting for payment hold.
//
// Holds live in memory only (`HOLDS`, one list behind one mutex): a restart
// forgets them. A hold counts for 480 seconds from the time its caller gave;
// every time here comes from the caller. When an order is paid, `commit`
// counts the live menu down and `persist_counts` writes the sales into
// "shop.json" as a count-down of the stored figures, so several processes
// selling at once never give back each other's sales.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

namespace stock {

// How long a hold counts, in seconds.
inline constexpr std::int64_t kHoldSeconds = 480;

// One order's units, held while it waits for payment.
struct Hold {
  std::string key;  // the order's payment address
  std::map<std::string, std::int64_t> qty;
  std::int64_t created = 0;  // Unix seconds, from the caller
};

// The process-wide list of holds, oldest first, at most one per key.
struct Holds {
  std::mutex mutex;
  std::vector<Hold> list;
};
extern Holds HOLDS;

// Name to limit (nothing: not counted) for every entry with a non-empty text
// `name`; a later entry of the same name replaces an earlier one.
std::map<std::string, std::optional<std::int64_t>> declared(const Json& menu);

// Units held per name by the holds still live at `now`; drops the lapsed ones.
std::map<std::string, std::int64_t> held(std::int64_t now);

// Holds the order's counted lines ({name, qty}) under `key` for 480 s,
// replacing the key's earlier hold, or refuses with the sentence to show the
// customer (and changes nothing). The check and the hold are one step under
// the list's lock, so two orders never both get the last units. Lines of one
// order for the same entry are checked together.
Result<void> hold(const std::string& key, const Json& menu, const Json& lines, std::int64_t now);

// Takes the key's hold out of the list and counts its units down in `menu`
// (every counted entry of each name, never below 0, `group` entries left
// alone). Without a hold nothing changes. The units counted down wait, in
// this process, for `persist_counts`.
void commit(const std::string& key, Json& menu);

// Writes the units this process has counted down since its last write into
// "shop.json": each counted stored entry (not a `group` one) whose name the
// live `menu` counts loses what was sold of it, never below 0. The stored
// figure is the base, so sales written meanwhile by another process or an
// owner's new figure are kept. A failed write keeps the units for the next call.
void persist_counts(const Json& menu);

// {name: units left (at least 0) or null when not counted} for every declared name.
Json stock_left(const Json& menu, std::int64_t now);
// The same from the limits `declared` made of the menu and the units held now.
Json stock_left(const std::map<std::string, std::optional<std::int64_t>>& limits,
                const std::map<std::string, std::int64_t>& taken);

// The desktop command `stock_left`.
void register_commands(lib::Table& table);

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
