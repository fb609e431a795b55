#include "node/reindex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "node/conf.h"
#include "shell/lib.h"

namespace reindex {
namespace {

constexpr std::int64_t kDayMin = 1440;
// The Unix epoch, 1 January 1970, was a Thursday.
constexpr std::int64_t kEpochWeekMin = 5760;

// A decimal integer with an optional sign, filling the whole text.
std::optional<std::int64_t> read_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::int64_t week_mod(std::int64_t v) {
  const std::int64_t r = v % kWeekMin;
  return r < 0 ? r + kWeekMin : r;
}

Json answer(std::string_view kind) {
  Json out = Json::object();
  out["kind"] = std::string(kind);
  return out;
}

using OpenMinutes = std::array<bool, kWeekMin>;

}  // namespace

std::optional<std::int64_t> hhmm(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = read_integer(text::trim(text.substr(0, colon)));
  const auto minute = read_integer(text::trim(text.substr(colon + 1)));
  if (!hour || !minute) return std::nullopt;
  if (*hour == 24 && *minute == 0) return kDayMin;
  if (*hour >= 0 && *hour <= 23 && *minute >= 0 && *minute <= 59) return *hour * 60 + *minute;
  return std::nullopt;
}

Json window_for(const Json& hours, std::int64_t now_unix, std::int64_t tz_offset_min, bool addressindex_on) {
  // Each term is brought into the week first, so no offset however large overflows.
  const std::int64_t now = week_mod(week_mod(tz_offset_min) + week_mod(now_unix / 60) + kEpochWeekMin);

  std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
  Json out;
  bool unreadable = false;
  for (int d = 0; d < 7 && !unreadable; ++d) {
    if (!hours.is_object()) break;
    const auto it = hours.find(std::to_string(d));
    if (it == hours.end()) continue;
    std::optional<std::int64_t> open;
    std::optional<std::int64_t> close;
    if (it->is_object()) {
      const auto o = it->find("open");
      const auto c = it->find("close");
      if (o != it->end() && o->is_string()) open = hhmm(o->get_ref<const std::string&>());
      if (c != it->end() && c->is_string()) close = hhmm(c->get_ref<const std::string&>());
    }
    if (!open || !close) {
      // No reindex may start while the hours cannot be read: they might say "open".
      unreadable = true;
      break;
    }
    const std::int64_t start = d * kDayMin + *open;
    const std::int64_t end = *open < *close ? d * kDayMin + *close : d * kDayMin + kDayMin + *close;
    intervals.emplace_back(start, end);
  }
  std::sort(intervals.begin(), intervals.end());

  if (unreadable) {
    out = answer("bad_hours");
  } else if (intervals.empty()) {
    out = answer("no_hours");
  } else {
    // Intervals start within the week and last at most a day, so a minute past
    // the week's end is that minute of the next week, and one week either way is
    // all the wrap there is.
    OpenMinutes open{};
    for (const auto& [start, end] : intervals) {
      for (std::int64_t k = start; k < end; ++k)
        open[static_cast<std::size_t>(week_mod(k))] = true;
    }
    auto is_open = [&](std::int64_t minute) { return open[static_cast<std::size_t>(week_mod(minute))]; };

    if (std::all_of(open.begin(), open.end(), [](bool b) { return b; })) {
      out = answer("always_open");
    } else {
      std::int64_t offset = 0;
      for (;;) {
        while (is_open(now + offset)) {
          if (++offset == kWeekMin) break;
        }
        if (offset >= kWeekMin) {
          out = answer("always_open");
          break;
        }
        std::optional<std::int64_t> length;
        for (std::int64_t l = 0; l < kWeekMin; ++l) {
          if (is_open(now + offset + l)) {
            length = l;
            break;
          }
        }
        if (length && *length < kNeedMin) {
          // Too short, and a stretch already under way counts only from now.
          offset += *length;
          if (offset > kWeekMin - 1) {
            out = answer("always_open");
            break;
          }
          continue;
        }
        const std::int64_t window = length.value_or(kWeekMin);
        out = answer("window");
        out["starts_in_min"] = offset;
        out["window_min"] = window;
        out["tight"] = window < kTightMin;
        out["need_min"] = kNeedMin;
        break;
      }
    }
  }
  out["addressindex_on"] = addressindex_on;
  return out;
}

Json reindex_window(const Json& settings, std::int64_t now_unix, std::int64_t tz_offset_min) {
  const auto it = settings.find("hours");
  const Json hours = it != settings.end() ? *it : Json::object();
  return window_for(hours, now_unix, tz_offset_min, conf::wants_addressindex());
}

void register_commands(lib::Table& table, ShopSettings shop_settings) {
  table.sync("reindex_window", {"nowUnix", "tzOffsetMin"},
             [shop_settings = std::move(shop_settings)](std::int64_t now_unix, std::int64_t tz_offset_min) {
               return reindex_window(shop_settings(), now_unix, tz_offset_min);
             });
}

}  // namespace reindex
