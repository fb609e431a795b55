// Time-slot bookings: menu items that take the shop's time ("minutes") rather
// than stock. An order holds its start while it is being paid; paying turns the
// hold into a paid booking; the owner can cancel one at the desk. Kept in
// "bookings.json" in the data folder, one record per order:
// {"addr", "at", "minutes", "state", "made", "until"}.
//
// Every change is made under LOCK from the load to the end of the write, is
// written crash-safe, and only when something changed. A file that cannot be
// read as a list of bookings is moved aside before the first change, never
// overwritten.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/core.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace booking {

// Serialises every read-check-write of "bookings.json".
extern std::mutex LOCK;

// The refusals of a hold, and of a cancel that finds nothing.
inline constexpr const char* kBadLength = "예약 시간이 올바르지 않습니다.";
inline constexpr const char* kPast = "지난 시각은 예약할 수 없습니다.";
inline constexpr const char* kTaken = "방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.";
inline constexpr const char* kNoSuch = "그런 예약이 없습니다.";
// Only the coming week is offered; a start beyond it was never on the list.
inline constexpr const char* kTooFar = "일주일 안의 시각만 예약할 수 있습니다.";
// An order books one span; a second hold under its address is refused.
inline constexpr const char* kOneEach = "이 주문에는 이미 예약이 있습니다.";
// Followed by the system's reason.
inline constexpr const char* kSaveFailed = "예약을 저장하지 못했습니다: ";

// The states a record can be in. kClash: the order was paid after its hold
// had lapsed or been cancelled and someone else holds the span now; it holds
// nothing, and the desk lists it so the owner can call the customer.
inline constexpr const char* kHold = "hold";
inline constexpr const char* kPaid = "paid";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kClash = "clash";

// The longest booking and the farthest start: the week the slot list shows.
inline constexpr std::int64_t kWeekMinutes = 7 * 1440;

// Minutes the cart books: for each line, the menu entry's whole "minutes"
// (below 0 counts 0) times the line's whole "qty" (below 1 counts 0; an
// unknown name counts 0); the later of two entries of a name counts. Stops at
// the largest integer instead of wrapping. Pure.
std::int64_t minutes_for(const Json& menu, const Json& items);

// {"minutes": max(minutes, 15), "days": [{"day", "slots"}]}: free quarter-hour
// starts over the 7 local days from today (local = UTC + tz_offset_min), at
// least 300 s ahead, open at the start and in the booking's last minute, and
// clear of `taken` ([{"at", "minutes"}], 15 minutes when without). Days
// without a free start are left out. Pure.
Json booking_slots(const Json& settings, const Json& taken, std::int64_t minutes, std::int64_t now,
                   std::int64_t tz_offset_min);

// Whether the record keeps its span from others at `now`: paid, or a hold
// whose "until" is later than now.
bool holds_a_slot(const Json& record, std::int64_t now);

// [{"at", "minutes"}] of the records that hold their slot at `now`, values
// copied as stored (null when missing), in file order.
Json taken(std::int64_t now);

// Holds [start, start + minutes) for the order `addr` until `until`. Refuses
// with kBadLength (minutes below 1 or above a week), kPast, kTooFar (a start
// more than a week ahead), kOneEach, kTaken (a record holding its slot
// overlaps), or kSaveFailed with the reason when the hold could not be stored.
// Prunes records that started 90 days or more before now.
Result<void> hold(const std::string& addr, std::int64_t start, std::int64_t minutes, std::int64_t now,
                  std::int64_t until);

// Marks the order's booking paid, when its span is still its own at `now`:
// a live hold, or a lapsed or cancelled one that nobody has taken since.
// Otherwise the record becomes kClash. A paid or clashing record is left as
// it is. Answers the record after the change, nothing when the order has
// none, or kSaveFailed with the reason.
Result<std::optional<Json>> confirm(const std::string& addr, std::int64_t now);

// A copy of the order's record (any state).
std::optional<Json> for_order(const std::string& addr);

// Marks the order's booking cancelled; kNoSuch when it has none.
Result<void> booking_cancel(const std::string& addr);

// {"bookings", "count"}: records that started less than 12 hours before now
// and hold their slot, or clash, by start (file order among equals).
Json booking_list(std::int64_t now);

// The stored records; empty when the file is missing or damaged.
Json load();

// Rewrites the file with `records`, crash-safe.
Result<void> store(const Json& records);

// The file calls the store makes (nullptr: the system's again), for tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// booking_list, booking_cancel, booking_slots.
void register_commands(lib::Table& table);

}  // namespace booking
