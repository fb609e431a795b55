// Notices from batches of feed events, and the one amount text of the small
// windows, the tray and the notices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/core.h"
#include "desktop/mini_feed.h"

namespace mini_feed {

struct Notice {
  Kind kind = Kind::order;  // the lead event's kind
  std::uint64_t count = 0;  // events in the batch, all kinds together
  std::string title;
  std::string body;
};

// {"kind", "count", "title", "body"}.
Json to_json(const Notice& notice);

// One notice for a batch, in arrival order: English when the locale starts
// with "en", Korean otherwise; mask gives counts instead of amounts. None only
// for an empty batch.
std::optional<Notice> notice(std::span<const Event> events, bool mask, std::string_view locale);

// The amount with at most 8 decimals, trailing zeros dropped, thousands
// grouped with ",": 1234.5 gives "1,234.5".
std::string fmt_amount(double amount);

// The same for whole 10^-8 units (sums are made in units so they stay exact).
std::string fmt_units(std::int64_t units);

// An amount in whole 10^-8 units, rounded to nearest.
std::int64_t to_units(double amount);

}  // namespace mini_feed
