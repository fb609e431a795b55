// Time-slot bookings: menu items that take the shop's time ("minutes") rather
// than stock. An order holds its start while it is being paid; paying turns the
// hold into a booking. Kept in "bookings.json" in the data folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/core.h"

namespace booking {

// Serialises every read-check-write of "bookings.json".
extern std::mutex LOCK;

// The refusal when the chosen span is no longer free.
inline constexpr const char* kTaken = "방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.";

// Minutes the cart books: for each line, the menu entry's whole "minutes"
// times the line's whole "qty" (qty below 1 counts 0; an unknown name counts 0).
// 0 when the menu or the cart is not a list. Pure.
std::int64_t minutes_for(const Json& menu, const Json& items);

// Holds [at, at + minutes) for the order `addr` until `until`, replacing the
// order's earlier booking; refuses with kTaken when the span overlaps a paid
// booking or a live hold of another order, or with the store's sentence when
// saving fails.
Result<void> hold(const std::string& addr, std::int64_t at, std::int64_t minutes, std::int64_t made,
                  std::int64_t until);

// Marks the order's booking paid. Success also when the order has none.
Result<void> confirm(const std::string& addr);

// The order's booking {"addr", "at", "minutes", "state", "made", "until"}.
std::optional<Json> for_order(const std::string& addr);

// [{"at", "minutes"}] of the bookings occupying their time at `now`: paid ones,
// and holds whose "until" lies after now.
Json taken(std::int64_t now);

// {"minutes": max(minutes, 15), "days": [{"day", "slots"}]}: free quarter-hour
// starts over the 7 local days from today (local = UTC + tz_offset_min), at
// least 300 s ahead, open at the start and in the booking's last minute, and
// clear of `taken`. Days without a free start are left out.
Json booking_slots(const Json& settings, const Json& taken, std::int64_t minutes, std::int64_t now,
                   std::int64_t tz_offset_min);

}  // namespace booking
