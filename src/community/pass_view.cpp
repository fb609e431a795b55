#include "community/pass_view.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/jsonnum.h"

namespace pass {

namespace {

// Wide enough that no date or day count read from a 64-bit number overflows
// on the way; only the packed result is checked.
__extension__ typedef __int128 Wide;

struct Civil {
  Wide y, m, d;
};

Civil split(std::int64_t ymd) {
  return {ymd / 10'000, (ymd / 100) % 100, ymd % 100};
}

Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01; a month or day past its range rolls on.
Wide days_from_civil(Wide y, Wide m, Wide d) {
  y -= m <= 2 ? 1 : 0;
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;
  const Wide doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

Civil civil_from_days(Wide z) {
  z += 719'468;
  const Wide era = floor_div(z, 146'097);
  const Wide doe = z - era * 146'097;
  const Wide yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const Wide doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Wide mp = (5 * doy + 2) / 153;
  const Wide d = doy - (153 * mp + 2) / 5 + 1;
  const Wide m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::optional<std::int64_t> pack(const Civil& c) {
  const Wide v = c.y * 10'000 + c.m * 100 + c.d;
  if (v > std::numeric_limits<std::int64_t>::max() || v < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

Wide day_number(std::int64_t ymd) {
  const Civil c = split(ymd);
  return days_from_civil(c.y, c.m, c.d);
}

bool leap(Wide y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

Wide month_length(Wide y, Wide m) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLength[static_cast<int>(m - 1)];
}

std::optional<std::string> kind_of(const Json& pass) {
  auto it = pass.find("kind");
  if (it == pass.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A birth year stored as an integer or as a text of an optional sign and digits.
std::optional<std::int64_t> birth_year(const Json& pass) {
  auto extra = pass.find("extra");
  if (extra == pass.end() || !extra->is_object()) return std::nullopt;
  auto by = extra->find("birth_year");
  if (by == extra->end()) return std::nullopt;
  if (by->is_number_integer()) return jsonnum::as_i64(*by);
  if (!by->is_string()) return std::nullopt;
  std::string_view s = by->get_ref<const std::string&>();
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Too many digits for a number is no year either.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

// The day number of the date moved by whole calendar months, its day held to
// the target month's length.
Wide shifted_day(std::int64_t ymd, std::int64_t months) {
  const Civil c = split(ymd);
  const Wide n = c.y * 12 + (c.m - 1) + months;
  const Wide year = floor_div(n, 12);
  const Wide month = n - year * 12 + 1;
  return days_from_civil(year, month, std::min(c.d, month_length(year, month)));
}

}  // namespace

std::int64_t int_field(const Json& pass, const char* key) {
  return jsonnum::member_i64(pass, key).value_or(0);
}

std::int64_t days_between(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(day_number(b) - day_number(a));
}

std::optional<std::int64_t> add_days(std::int64_t ymd, std::int64_t days) {
  return pack(civil_from_days(day_number(ymd) + days));
}

Validity member_validity(const Json& pass, std::int64_t today) {
  if (int_field(pass, "frozen_at") > 0) return {false, std::string(kFrozen)};
  if (kind_of(pass) == "punch") {
    if (int_field(pass, "visits_used") >= int_field(pass, "visits_total"))
      return {false, std::string(kVisitsUsedUp)};
    return {};
  }
  if (int_field(pass, "expires") < today) return {false, std::string(kPastEnd)};
  return {};
}

std::string member_status(const Json& pass, std::int64_t today) {
  if (!member_validity(pass, today).valid) return "over";
  if (kind_of(pass) == "period" && days_between(today, int_field(pass, "expires")) < 8) return "ending";
  return "active";
}

Json decorate(const Json& pass, std::int64_t today) {
  if (!pass.is_object()) return pass;
  Json out = pass;

  Json groups = Json::array();
  if (!jsonnum::member_true(pass, "redacted"))
    if (auto g = pass.find("groups"); g != pass.end() && g->is_array())
      for (const Json& name : *g)
        if (name.is_string()) groups.push_back(name);
  out["groups"] = std::move(groups);

  const Validity validity = member_validity(pass, today);
  out["status"] = member_status(pass, today);
  out["valid"] = validity.valid;
  out["why"] = validity.why;

  const Wide left = Wide{int_field(pass, "visits_total")} - int_field(pass, "visits_used");
  out["left"] =
      left < 1 ? 0
               : static_cast<std::int64_t>(std::min<Wide>(left, std::numeric_limits<std::int64_t>::max()));

  if (auto by = birth_year(pass); by && *by >= 1900 && *by <= 2100) out["age"] = today / 10'000 - *by;

  std::int64_t count = 0, recent = 0;
  Json last = nullptr;
  if (auto v = pass.find("visits"); v != pass.end() && v->is_array()) {
    count = static_cast<std::int64_t>(v->size());
    // 00:00 UTC of the day thirty days before today.
    const Wide since = day_number(today) * 86'400 - 2'592'000;
    for (const Json& t : *v)
      if (auto at = jsonnum::as_i64(t); at && Wide{*at} >= since) ++recent;
    if (!v->empty() && v->back().is_number_integer()) last = v->back();
  }
  out["visit_count"] = count;
  out["last_visit"] = std::move(last);
  out["visits_30d"] = recent;

  const auto kind = kind_of(pass);
  out["days_left"] = !kind || *kind == "period" ? days_between(today, int_field(pass, "expires")) : 0;
  return out;
}

std::optional<std::int64_t> shift_months(std::int64_t ymd, std::int64_t months) {
  return pack(civil_from_days(shifted_day(ymd, months)));
}

std::optional<Json> period_end(std::int64_t from, std::int64_t months, std::int64_t extra_days) {
  const Wide end_day = shifted_day(from, months) + extra_days - 1;
  const auto end = pack(civil_from_days(end_day));
  if (!end) return std::nullopt;
  Json out = Json::object();
  out["start"] = from;
  out["end"] = *end;
  out["days"] = static_cast<std::int64_t>(end_day - day_number(from) + 1);
  return out;
}

}  // namespace pass
