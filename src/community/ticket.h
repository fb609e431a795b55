// Pass tickets: what a paid order of a pass item (a menu entry with
// "pass_months" or "pass_days") gives the customer. Kept in "tickets.json" in
// the data folder as {"tickets": [...]}, in the order they were issued.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace ticket {

// Serialises every read-check-write of "tickets.json".
extern std::mutex LOCK;

// Issues one ticket per pass line of the paid items (array of {"name", "qty"}
// or null) against the menu (or null), saves them, and answers the tickets
// issued, each with "item" among its keys; empty when no item is a pass.
// Issuing for an order that already has tickets answers those instead, so a
// repeated settlement never doubles them. Never fails; a failed save is logged.
Json issue_for_order(const std::string& addr, const Json& items, const Json& menu, std::int64_t now);

// {"tickets": [...]}: the order's tickets, each judged at `now` ("valid").
Json for_order(const std::string& addr, std::int64_t now);

inline constexpr std::string_view kStoreMalformed = "표 장부 형식이 올바르지 않습니다.";

// Removes the "name" of every ticket whose "code" is one of `codes` (members
// whose personal data the clean-up removed), rewriting "tickets.json" only when
// a name went. kStoreMalformed for a store that does not parse; the system's
// description of a failed write.
Result<void> redact_member_names(const std::vector<std::string>& codes);

}  // namespace ticket
