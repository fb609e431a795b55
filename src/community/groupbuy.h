// Group buys: menu items sold up to a maximum until a deadline day and handed
// over on a pickup day, which succeed only when a minimum has been paid, and
// whose freed places are offered in turn to a waiting list. Everything lives
// in "groupbuy.json" in the data folder.
//
// The store promises:
// - every change holds LOCK from its load to its save, and each save goes
//   through a temporary sibling ("groupbuy.json.tmp"), flushed and renamed, so
//   readers without the lock see the old state or the new one;
// - a file that is there but holds no JSON object is moved aside
//   ("groupbuy.json.damaged-<unix seconds>") by the first change, never
//   written over;
// - a paid order whose lines could not be stored is kept and stored by the
//   next recording or by record_owed, so a full disk loses no sale's count.
//
// Days are day numbers: year × 10000 + month × 100 + day (the local date).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace groupbuy {

// Held by every operation that changes "groupbuy.json", from load to save.
extern std::mutex LOCK;

// What a menu item's "group" object makes of it; never stored.
struct GroupBuySpec {
  std::int64_t pickup = 0;
  std::int64_t deadline = 0;
  std::int64_t min = 1;
};

// The waiting entry a customer's order is placed for (its id and access key).
struct WaitRef {
  std::int64_t id = 0;
  std::string key;
};

// The whole state; the fresh one {"paid", "wait", "ship", "window_h", "next_id"}
// when the file is missing, unreadable or holds no JSON object.
Json load();

// The same state shared and not to be changed, read again only when the file
// is not the one last read (another stamp, or a save or set-aside of this
// process since); a reader on every request pays a stat, not a parse. Read
// every time while a test's file calls are in.
std::shared_ptr<const Json> view();
// The kept state when it is still the file's, without reading; else nothing.
std::shared_ptr<const Json> view_if_current();
// How many saves and set-asides of the file this process has made.
std::uint64_t writes();

// Writes the state whole, crash-safe; the system's error text on failure, the
// file then left as it was.
Result<void> save(const Json& state);

// state[key] as an array, made one first when it is missing or something else.
Json& arr(Json& state, const char* key);

// A new access key: 16 random bytes as 32 lowercase hexadecimal characters.
std::string token();

// The group-buy spec of a menu item: readable pickup and deadline days with
// the deadline not after the pickup, and "min" (at least 1).
std::optional<GroupBuySpec> spec_of(const Json& item);

// "YYYY-MM-DD" (blanks around allowed, years 2000..2999) as a day number.
std::optional<std::int64_t> parse_ymd(std::string_view text);

// --- Orders -----------------------------------------------------------------

// Refuses "「<name>」 공동구매는 마감됐어요." for the first line whose group buy
// closed before today; the deadline day itself is open.
Result<void> can_order(const Json& menu, const Json& lines, std::int64_t today);

// A copy of the menu with each group-buy item's integer "stock" lowered by its
// paid lines that are not refunded, never below 0.
Json adjusted_menu_with(const Json& state, const Json& menu);

// The menu a new order may take stock from: as adjusted_menu_with, and less
// the quantities offered to waiting customers whose offer is still open at
// `now`, except the offer `own` (checked by its key) that this order pays.
Json menu_for_order(const Json& state, const Json& menu, std::int64_t now,
                    const std::optional<WaitRef>& own = std::nullopt);

// Records a paid order's group-buy lines (lines of one item summed) once per
// order and item, and marks the waiting entry it was placed for "paid". The
// order: {"address", "at", "rvn", "items", optional "wait_id"}. A failed write
// answers the system's error text; the order is then kept and written by the
// next recording or record_owed.
Result<void> record_paid(const Json& menu, const Json& order);

// Writes the paid orders an earlier recording could not: true when none is
// left owed.
bool record_owed();

// Marks every paid line of that order and item refunded: whether any matched.
Result<bool> gb_refund_mark(const std::string& order, const std::string& item);

// --- Waiting list and offers --------------------------------------------------

// Joins an item's waiting list: {"id", "key"} or the customer's sentence.
Result<Json> public_wait_add(const Json& menu, const std::string& item, std::int64_t qty,
                             const std::string& name, const std::string& contact, std::int64_t today,
                             std::int64_t now);

// {"item", "qty", "state", "until", "position"} of the entry with this id and
// key, or nothing. Reads without the lock.
std::optional<Json> public_wait_state(std::int64_t id, const std::string& key);

// The customer's cancellation (with the key) and the desk's (without).
Result<void> public_wait_cancel(std::int64_t id, const std::string& key);
Result<void> gb_wait_cancel(std::int64_t id);

// Cancels in memory: a waiting or offered entry becomes "cancelled"; an
// expired or cancelled one succeeds unchanged; a paid one is refused.
Result<void> wait_cancel(Json& state, std::int64_t id, const std::optional<std::string>& key);

// Ends the offers whose time is up, then offers each open item's free
// quantity to its waiting entries strictly in line; answers copies of the
// entries offered now. Final entries older than 30 days are dropped, and the
// oldest final ones beyond a cap, so the list cannot grow without end.
Json tick(Json& state, const Json& adjusted_menu, std::int64_t today, std::int64_t now);

// Sets the hours an offer stays open (1..336): {"window_h": hours}.
Result<Json> gb_window_set(std::int64_t hours);

// Ties an order to the offered entry (id, key) it pays.
void link_order(const std::string& order, std::int64_t id, const std::string& key);

// --- Board and parcels --------------------------------------------------------

// The owner's board, after running the offer tick; the state is written only
// when the tick changed it.
Result<Json> gb_overview(std::int64_t today, std::int64_t now);

// Stores the parcel of an order: {"carrier", "number", "at", "url"}.
Result<Json> gb_ship_set(const std::string& order, const std::string& carrier, const std::string& number,
                         std::int64_t now);

// The parcel stored under exactly that address, or nothing. Reads without the lock.
std::optional<Json> public_ship(const std::string& order);

// The file calls the store makes; a test may put in its own (nullptr: the
// system's). Answers the one it replaces.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// gb_refund_mark, gb_wait_cancel, gb_window_set, gb_overview, gb_ship_set.
void register_commands(lib::Table& table);

}  // namespace groupbuy
