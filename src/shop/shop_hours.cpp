/*
 * Decides from the settings whether orders are taken at a moment, and words the reason for the
 * customer. open_at goes through its cases in a fixed order: the manual switch, missing hours,
 * yesterday's night shift, today's hours, then the next opening day. Times are compared as minutes
 * since local midnight, which hhmm reads and clock writes back.
 */
#include "shop/shop_hours.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "common/json.h"
#include "wallet/words.h"

namespace shop {
namespace {

struct Hours {
  int open;
  int close;
};

// A signed decimal: one optional sign, then digits only; fails on overflow.
std::optional<std::int64_t> whole(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Keeps out a second sign: from_chars accepts a leading minus itself, so "+-5" would otherwise
  // pass.
  for (const char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    // Only the negative bound is one past the positive range.
    if (negative && s == "9223372036854775808") return INT64_MIN;
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Keys are weekday numbers as text, "0" for Sunday to "6" for Saturday. If either time is missing
// or unreadable, the whole day counts as having no hours.
std::optional<Hours> day_hours(const Json& hours, int weekday) {
  const auto it = hours.find(std::to_string(weekday));
  if (it == hours.end() || !it->is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<int> {
    const auto v = it->find(key);
    if (v == it->end() || !v->is_string()) return std::nullopt;
    return hhmm(v->get_ref<const std::string&>());
  };
  const auto o = text("open");
  const auto c = text("close");
  if (!o || !c) return std::nullopt;
  return Hours{*o, *c};
}

// "09:05": hour and minute, two digits each.
std::string clock(int minutes) {
  char out[8];
  std::snprintf(out, sizeof out, "%02d:%02d", (minutes / 60) % 24, minutes % 60);
  return out;
}

Json answer(bool open, const char* why, std::string say) {
  Json out = Json::object();
  out["open"] = open;
  out["why"] = why;
  out["say"] = std::move(say);
  return out;
}

}  // namespace

// "9:5" gives 545. Only the first colon splits, so "9:05:00" leaves "05:00" as the minutes and is
// refused.
std::optional<int> hhmm(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto h = whole(words::trim(text.substr(0, colon)));
  const auto m = whole(words::trim(text.substr(colon + 1)));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
  return static_cast<int>(*h * 60 + *m);
}

Json open_at(const Json& settings, std::int64_t now, std::int64_t tz_offset_min) {
  const bool is_obj = settings.is_object();
  if (is_obj) {
    const auto closed = settings.find("closed_now");
    if (closed != settings.end() && closed->is_boolean() && closed->get<bool>()) {
      const auto note = settings.find("closed_note");
      if (note != settings.end() && note->is_string() &&
          !words::trim(note->get_ref<const std::string&>()).empty())
        return answer(false, "closed_now", note->get<std::string>());
      return answer(false, "closed_now", "지금은 주문을 받지 않습니다");
    }
  }
  const auto hours_it = is_obj ? settings.find("hours") : settings.end();
  if (hours_it == settings.end() || !hours_it->is_object() || hours_it->empty())
    return answer(true, "no_hours", "");
  const Json& hours = *hours_it;

  // Wrapping arithmetic keeps absurd inputs from overflowing; real clocks are far inside.
  const auto local = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) +
                                               static_cast<std::uint64_t>(tz_offset_min) * 60u);
  // Division truncates toward zero, so moments before 1970 need a correction: local -60 gives rem
  // -60, day -1 and minute 1439.
  const std::int64_t rem = local % 86400;
  const std::int64_t day = local / 86400 - (rem < 0 ? 1 : 0);
  const int m = static_cast<int>((rem < 0 ? rem + 86400 : rem) / 60);
  // Day 0 was a Thursday, hence the 4 with Sunday as 0. The second modulo keeps negative days in
  // range: day -5 gives -1, then 6, a Saturday.
  const int w = static_cast<int>(((day + 4) % 7 + 7) % 7);

  // A closing time not after the opening one runs past midnight. With 18:00 to 02:00, 01:30 is
  // minute 90, below 120, so yesterday's shift is still on. This must precede today's check, which
  // could answer "before_open" for the same minute.
  if (const auto y = day_hours(hours, (w + 6) % 7); y && y->close <= y->open && m < y->close)
    return answer(true, "overnight", clock(y->close) + "에 닫습니다");

  if (const auto t = day_hours(hours, w)) {
    // For a night shift only the evening half is tested here; the hours after midnight are caught
    // by the check above on the following day.
    const bool in = t->close > t->open ? (t->open <= m && m < t->close) : m >= t->open;
    if (in) return answer(true, "hours", "오늘 " + clock(t->close) + "에 닫습니다");
    if (m < t->open) return answer(false, "before_open", "오늘 " + clock(t->open) + "에 엽니다");
  }

  static constexpr const char* kDayNames[] = {"일", "월", "화", "수", "목", "금", "토"};
  // Runs to 7 so that a shop open on one weekday only, already closed today, finds the same day
  // next week.
  for (int k = 1; k <= 7; ++k) {
    const int d = (w + k) % 7;
    if (const auto next = day_hours(hours, d)) {
      const std::string when = k == 1 ? std::string("내일") : std::string(kDayNames[d]) + "요일";
      return answer(false, "closed", when + " " + clock(next->open) + "에 엽니다");
    }
  }
  return answer(false, "closed", "영업시간이 정해져 있지 않습니다");
}

}  // namespace shop
