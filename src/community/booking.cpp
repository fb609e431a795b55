#include "community/booking.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/jsonnum.h"
#include "common/sat.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shop/shop_hours.h"

namespace booking {

std::mutex LOCK;

namespace {

constexpr std::int64_t kQuarter = 900;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kLead = 300;
// Records are kept for a quarter of a year after their start, then pruned at
// the next hold, so the file stays small.
constexpr std::int64_t kKeep = 90 * kDay;

std::filesystem::path file() { return paths::app_file("bookings.json"); }

Json records_of(const std::optional<Json>& doc) {
  if (doc && doc->is_object()) {
    auto it = doc->find("bookings");
    if (it != doc->end() && it->is_array()) return *it;
  }
  return Json::array();
}

std::int64_t int_or(const Json& obj, const char* key, std::int64_t fallback) {
  return jsonnum::member_i64(obj, key).value_or(fallback);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool holds_a_slot(const Json& record, std::int64_t now) {
  const std::string state = text_of(record, "state");
  if (state == "paid") return true;
  if (state != "hold") return false;
  const auto until = jsonnum::member_i64(record, "until");
  return until && *until > now;
}

// Two half-open spans [a, a + a_len) and [b, b + b_len) share an instant.
bool overlaps(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return a < sat::add(b, b_len) && b < sat::add(a, a_len);
}

Result<void> store(const Json& records) {
  if (auto saved = json_store::save(file(), Json{{"bookings", records}}); !saved)
    return fail("예약을 저장하지 못했습니다: " + saved.error());
  return {};
}

// The records a writer works on, with a damaged file moved aside first so
// the write does not destroy it.
Result<Json> load_for_change() {
  json_store::Loaded loaded = json_store::load(file());
  if (loaded.damaged) {
    if (auto aside = json_store::set_aside(file(), json_store::now_unix()); !aside)
      return fail("예약을 저장하지 못했습니다: " + aside.error());
  }
  return records_of(loaded.doc);
}

Json read_records() {
  std::lock_guard hold(LOCK);
  return records_of(json_store::load(file()).doc);
}

}  // namespace

std::int64_t minutes_for(const Json& menu, const Json& items) {
  if (!menu.is_array() || !items.is_array()) return 0;
  std::map<std::string, std::int64_t> minutes;
  for (const Json& entry : menu) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    minutes[entry["name"].get<std::string>()] = int_or(entry, "minutes", 0);
  }
  std::int64_t total = 0;
  for (const Json& line : items) {
    const std::int64_t qty = int_or(line, "qty", 0);
    if (qty < 1) continue;
    auto it = minutes.find(text_of(line, "name"));
    if (it == minutes.end()) continue;
    total = sat::add(total, sat::mul(qty, it->second));
  }
  return total;
}

Result<void> hold(const std::string& addr, std::int64_t at, std::int64_t minutes, std::int64_t made,
                  std::int64_t until) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& records = *loaded;
  const std::int64_t span = sat::mul(minutes, 60);
  for (const Json& record : records) {
    if (text_of(record, "addr") == addr || !holds_a_slot(record, made)) continue;
    const auto start = jsonnum::member_i64(record, "at");
    if (!start) continue;
    if (overlaps(at, span, *start, sat::mul(int_or(record, "minutes", 15), 60))) return fail(kTaken);
  }
  Json kept = Json::array();
  const std::int64_t cutoff = sat::sub(made, kKeep);
  for (Json& record : records) {
    if (text_of(record, "addr") == addr) continue;  // the order's earlier choice gives way
    if (int_or(record, "at", 0) <= cutoff) continue;
    kept.push_back(std::move(record));
  }
  kept.push_back(Json{{"addr", addr}, {"at", at}, {"minutes", minutes}, {"state", "hold"}, {"made", made},
                      {"until", until}});
  return store(kept);
}

Result<void> confirm(const std::string& addr) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  Result<void> saved;
  if (!loaded) {
    saved = fail(loaded.error());
  } else {
    for (Json& record : *loaded) {
      if (text_of(record, "addr") != addr) continue;
      record["state"] = "paid";
      saved = store(*loaded);
      break;
    }
  }
  // The payment stands whatever this answers; the log keeps a paid booking
  // that was not written from going unnoticed.
  if (!saved) std::fprintf(stderr, "[phone] booking of %s not marked paid: %s\n", addr.c_str(), saved.error().c_str());
  return saved;
}

std::optional<Json> for_order(const std::string& addr) {
  for (const Json& record : read_records())
    if (text_of(record, "addr") == addr) return record;
  return std::nullopt;
}

Json taken(std::int64_t now) {
  Json list = Json::array();
  for (const Json& record : read_records()) {
    if (!holds_a_slot(record, now)) continue;
    list.push_back(Json{{"at", record.value("at", Json())}, {"minutes", record.value("minutes", Json())}});
  }
  return list;
}

Json booking_slots(const Json& settings, const Json& taken, std::int64_t minutes, std::int64_t now,
                   std::int64_t tz_offset_min) {
  const std::int64_t length = std::max<std::int64_t>(minutes, 15);
  const std::int64_t span = sat::mul(length, 60);
  std::vector<std::pair<std::int64_t, std::int64_t>> busy;
  if (taken.is_array()) {
    for (const Json& t : taken) {
      const auto at = jsonnum::member_i64(t, "at");
      if (at) busy.emplace_back(*at, sat::mul(int_or(t, "minutes", 15), 60));
    }
  }
  const std::int64_t earliest = sat::add(now, kLead);
  const std::int64_t offset = sat::mul(tz_offset_min, 60);
  Json days = Json::array();
  for (std::int64_t d = 0; d < 7; ++d) {
    const std::int64_t t = sat::add(now, d * kDay);
    std::int64_t into_day = sat::add(t, offset) % kDay;
    if (into_day < 0) into_day += kDay;
    const std::int64_t midnight = sat::sub(t, into_day);
    Json slots = Json::array();
    for (std::int64_t i = 0; i < 96; ++i) {
      const std::int64_t start = sat::add(midnight, i * kQuarter);
      if (start < earliest) continue;
      if (!shop::open_at(settings, start, tz_offset_min).value("open", false)) continue;
      if (!shop::open_at(settings, sat::sub(sat::add(start, span), 60), tz_offset_min).value("open", false))
        continue;
      const bool clash = std::any_of(busy.begin(), busy.end(),
                                     [&](const auto& b) { return overlaps(start, span, b.first, b.second); });
      if (!clash) slots.push_back(start);
    }
    if (!slots.empty()) days.push_back(Json{{"day", midnight}, {"slots", std::move(slots)}});
  }
  return Json{{"minutes", length}, {"days", std::move(days)}};
}

}  // namespace booking
