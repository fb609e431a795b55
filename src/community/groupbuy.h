// Group buys: menu items with a "group" object {"pickup", "deadline"} sold up
// to their stock until the deadline day, with a waiting list for when they sell
// out and the desk's parcel records. Kept in "groupbuy.json" in the data folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace groupbuy {

// Held by every writer of "groupbuy.json".
extern std::mutex LOCK;

// The store: {"wait": [...], "next_id", "paid": [...], "ship": {address: {"carrier", "number"}}};
// a fresh empty store when the file is missing or unreadable.
Json load();

// A copy of the menu with each group-buy item's whole "stock" lowered by the
// quantities paid for it and not refunded, floored at 0.
Json adjusted_menu_with(const Json& state, const Json& menu);

// Refuses with "「<item>」 공동구매는 마감됐어요." for the first cart item whose
// group buy closed before `today` (yyyymmdd, local); the deadline day is open.
Result<void> can_order(const Json& menu, const Json& items, std::int64_t today);

// Ties order `addr` to the waiting entry (id, key) when that entry is
// "offered", so paying the order settles the entry.
void link_order(const std::string& addr, std::int64_t id, const std::string& key);

// Appends the sale row's group-buy lines to "paid" and marks the waiting
// entries linked to that order "paid".
Result<void> record_paid(const Json& menu, const Json& sale_row);

// Marks every paid line of `order` for `item` refunded, after the owner has
// refunded it: true when at least one line matched (a line marked before
// counts). The store is saved also when nothing matched; a failed save answers
// its sentence, and the file keeps the lines unmarked.
Result<bool> gb_refund_mark(const std::string& order, const std::string& item);

// Joins the item's waiting list: {"id", "key"} or the customer's sentence.
Result<Json> public_wait_add(const Json& menu, const std::string& item, std::int64_t qty,
                             const std::string& name, const std::string& contact, std::int64_t today,
                             std::int64_t now);

// {"item", "qty", "state", "until", "position"} of the entry, or nothing when
// no entry has this id and key.
std::optional<Json> public_wait_state(std::int64_t id, const std::string& key);

// Cancels a waiting or offered entry; "cancelled" and "expired" ones succeed unchanged.
Result<void> public_wait_cancel(std::int64_t id, const std::string& key);

// The desk's parcel record for the order, or nothing.
std::optional<Json> public_ship(const std::string& addr);

// The desk command `gb_refund_mark`.
void register_commands(lib::Table& table);

}  // namespace groupbuy
