// Whether the shop takes orders at a given moment, from the weekly `hours`, the
// manual `closed_now` switch and its `closed_note` in the settings document.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/core.h"

namespace shop {

// Minutes since midnight of a time written "H:M" (white space around each part
// allowed); nothing when the text is not a time of day.
std::optional<int> hhmm(std::string_view text);

// {open, why, say} for the settings at Unix time `now`, the local offset being
// `tz_offset_min` minutes east of UTC. `why` is one of "closed_now", "no_hours",
// "overnight", "hours", "before_open", "closed"; `say` is the customer's sentence.
Json open_at(const Json& settings, std::int64_t now, std::int64_t tz_offset_min);

}  // namespace shop
