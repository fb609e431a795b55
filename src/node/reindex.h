// When the next long enough closed stretch of the shop begins: a reindex or a
// wallet rescan stops payment checks for hours, so it waits for the shop's
// weekly closed hours.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace reindex {

// A closed stretch shorter than this is no window at all.
inline constexpr std::int64_t kNeedMin = 360;
// A window shorter than this is tight: the front end never starts one by itself.
inline constexpr std::int64_t kTightMin = 540;
inline constexpr std::int64_t kWeekMin = 10080;

// A time of day "H:M" (each part trimmed, an optional sign, decimal digits) as
// minutes from 0 to 1440 ("24:00" is 1440), or nothing.
std::optional<std::int64_t> hhmm(std::string_view text);

// The window for the shop's opening hours (the "hours" member of the shop
// settings) at that moment: {kind: "no_hours" | "bad_hours" | "always_open"}, or
// {kind: "window", starts_in_min, window_min, tight, need_min}; then
// addressindex_on as given. Pure: the week is the local one, Sunday 00:00 being
// minute 0, with the offset east of UTC positive.
Json window_for(const Json& hours, std::int64_t now_unix, std::int64_t tz_offset_min, bool addressindex_on);

// The shop's saved settings ({hours, ...}), as the shop reads them; the shop
// sits above the node, so the program hands its reader in.
using ShopSettings = std::function<Json()>;

// The same for the hours in `settings` and whether "vezav.conf" asks for the
// address index. Never fails; writes nothing.
Json reindex_window(const Json& settings, std::int64_t now_unix, std::int64_t tz_offset_min);

// Registers reindex_window, which reads the shop's hours through `shop_settings`.
void register_commands(lib::Table& table, ShopSettings shop_settings);

}  // namespace reindex
