/*
 * Turns a stored pass into a judgment and display fields, and does the date arithmetic behind
 * them. The small readers int_field, kind_of and birth_year answer odd or missing members with 0
 * or nothing; member_validity decides from those values, member_status refines its verdict, and
 * decorate writes both into a copy of the pass. Dates become day numbers, are moved there, and
 * return through pack, whose empty result marks a date that does not fit. No state is kept, so
 * calls may come in any order.
 */
#include "community/pass_view.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/civil.h"
#include "common/json.h"
#include "common/jsonnum.h"

namespace pass {

namespace {

using civil::civil_from_days;
using civil::day_number;
using civil::pack;
using civil::shifted_day;
using Wide = civil::Wide;

// A missing or non-text kind gives nothing, which equals neither "punch" nor "period": such a pass
// is judged by its end date and is never "ending".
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
  // The sign is taken off by hand because from_chars does not accept a leading plus. A second sign
  // then fails the digit test, so "+1990" gives 1990 and "--5" gives nothing.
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

// Missing numbers read as 0, so a punch pass without counts is used up (0 >= 0) and another pass
// without an end date is past its end. A punch pass never has its end date looked at; for the
// others the end date itself still counts as valid.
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
  // Validity was settled above, so a period pass has 0 or more days here. With today 20240510, an
  // end of 20240517 is 7 days off and "ending"; 20240518 is 8 and "active".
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

  // Subtracted in the wide type because a negative used count could push the difference past 64
  // bits; the result is then held between 0 and the largest stored integer.
  const Wide left = Wide{int_field(pass, "visits_total")} - int_field(pass, "visits_used");
  out["left"] =
      left < 1 ? 0
               : static_cast<std::int64_t>(std::min<Wide>(left, std::numeric_limits<std::int64_t>::max()));

  // The difference of calendar years, whether or not the birthday has come: 20240510 and 1990 give
  // 34.
  if (auto by = birth_year(pass); by && *by >= 1900 && *by <= 2100) out["age"] = today / 10'000 - *by;

  std::int64_t count = 0, recent = 0;
  Json last = nullptr;
  if (auto v = pass.find("visits"); v != pass.end() && v->is_array()) {
    count = static_cast<std::int64_t>(v->size());
    // 00:00 UTC of the day thirty days before today.
    const Wide since = day_number(today) * 86'400 - 2'592'000;
    for (const Json& t : *v)
      if (auto at = jsonnum::as_i64(t); at && Wide{*at} >= since) ++recent;
    // Takes the final entry, not the greatest time, so it relies on visits being stored oldest
    // first.
    if (!v->empty() && v->back().is_number_integer()) last = v->back();
  }
  out["visit_count"] = count;
  out["last_visit"] = std::move(last);
  out["visits_30d"] = recent;

  const auto kind = kind_of(pass);
  // A pass without a kind counts as a period here. The number goes negative once the end has
  // passed.
  out["days_left"] = !kind || *kind == "period" ? days_between(today, int_field(pass, "expires")) : 0;
  return out;
}

std::optional<std::int64_t> shift_months(std::int64_t ymd, std::int64_t months) {
  return pack(civil_from_days(shifted_day(ymd, months)));
}

std::optional<Json> period_end(std::int64_t from, std::int64_t months, std::int64_t extra_days) {
  // The minus one makes the end the last day inside the period: 20240101 plus one month reaches
  // 20240201, so the end is 20240131 and the length 31.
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
