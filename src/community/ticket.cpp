#include "community/ticket.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/jsonnum.h"
#include "community/json_store.h"
#include "host/paths.h"

namespace ticket {

std::mutex LOCK;

namespace {

namespace chr = std::chrono;

constexpr std::int64_t kDay = 86'400;
// Capital letters and digits that cannot be mistaken for one another.
constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
constexpr std::int64_t kMaxPerLine = 999;
// A ticket stays in the file this many days after its last valid day.
constexpr std::int64_t kKeepDays = 90;

std::filesystem::path file() {
  return paths::app_file("tickets.json");
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t day_number(std::int64_t unix_seconds) {
  return floor_div(unix_seconds, kDay);
}

std::int64_t date_of_day(std::int64_t day) {
  const chr::year_month_day ymd{chr::sys_days{chr::days{day}}};
  return static_cast<int>(ymd.year()) * 10'000 + static_cast<int>(static_cast<unsigned>(ymd.month())) * 100 +
         static_cast<int>(static_cast<unsigned>(ymd.day()));
}

std::int64_t day_of_date(std::int64_t date) {
  const chr::year_month_day ymd{chr::year{static_cast<int>(date / 10'000)},
                                chr::month{static_cast<unsigned>(date / 100 % 100)},
                                chr::day{static_cast<unsigned>(date % 100)}};
  return chr::sys_days{ymd}.time_since_epoch().count();
}

// The last valid day of a pass bought on day `from`: the months on the
// calendar (the day of month clamped to the month reached), then the days,
// less one day.
std::int64_t last_day(std::int64_t from_day, std::int64_t months, std::int64_t days) {
  const chr::year_month_day start{chr::sys_days{chr::days{from_day}}};
  chr::year_month_day moved = start + chr::months{static_cast<int>(std::min<std::int64_t>(months, 12'000))};
  if (!moved.ok()) moved = chr::year_month_day_last{moved.year(), chr::month_day_last{moved.month()}};
  return chr::sys_days{moved}.time_since_epoch().count() + std::min<std::int64_t>(days, 3'650'000) - 1;
}

std::string make_code(const std::string& addr) {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    // The code must not be guessable from the address alone; without
    // randomness take the clock's finest reading rather than nothing.
    const auto tick = chr::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < random.size(); ++i)
      random[i] = static_cast<unsigned char>(tick >> (i % 8 * 8));
  }
  std::string input = addr;
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  const auto digest = digest::sha256(std::string_view(input));
  std::string code;
  for (std::size_t i = 0; i < 8; ++i)
    code += kAlphabet[digest[i] % kAlphabet.size()];
  return code;
}

Json records_of(const std::optional<Json>& doc) {
  if (doc && doc->is_object()) {
    auto it = doc->find("tickets");
    if (it != doc->end() && it->is_array()) return *it;
  }
  return Json::array();
}

bool belongs_to(const Json& record, const std::string& addr) {
  if (!record.is_object()) return false;
  auto it = record.find("order");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == addr;
}

std::int64_t whole_at_least_one(const Json& entry, const char* key) {
  const auto v = jsonnum::member_i64(entry, key);
  return v && *v >= 1 ? *v : 0;
}

// The ticket as the customer sees it on a given day: valid or why not, days
// left, entries today.
Json judged(const Json& record, std::int64_t now) {
  if (!record.is_object()) return record;
  Json out = record;
  const std::int64_t today_day = day_number(now);
  const std::int64_t today = date_of_day(today_day);
  const std::int64_t from = jsonnum::member_i64(record, "from").value_or(0);
  const std::int64_t until = jsonnum::member_i64(record, "until").value_or(0);
  out["valid"] = from <= today && today <= until;
  out["why"] = today < from ? "아직 시작 안 한 표입니다" : today > until ? "기간이 지난 표입니다" : "";
  std::int64_t left = 0;
  if (until >= 10'000'101 && until <= 99'991'231 && until % 100 >= 1 && until / 100 % 100 >= 1 &&
      until / 100 % 100 <= 12)
    left = std::max<std::int64_t>(0, day_of_date(until) - today_day + 1);
  out["left_days"] = left;
  std::int64_t used = 0;
  if (auto v = record.find("visits"); v != record.end() && v->is_array())
    for (const Json& at : *v)
      if (auto t = jsonnum::as_i64(at); t && day_number(*t) == today_day) ++used;
  out["used_today"] = used;
  return out;
}

}  // namespace

Json issue_for_order(const std::string& addr, const Json& items, const Json& menu, std::int64_t now) {
  std::lock_guard guard(LOCK);
  json_store::Loaded loaded = json_store::load(file());
  Json records = records_of(loaded.doc);

  Json issued = Json::array();
  for (const Json& record : records)
    if (belongs_to(record, addr)) issued.push_back(record);
  if (!issued.empty()) return issued;  // settled before: the same tickets again

  const std::int64_t from_day = day_number(now);
  const std::int64_t from = date_of_day(from_day);
  if (items.is_array() && menu.is_array()) {
    for (const Json& line : items) {
      if (!line.is_object()) continue;
      const std::string name =
          line.contains("name") && line["name"].is_string() ? line["name"].get<std::string>() : std::string();
      const Json qty = line.value("qty", Json());
      if (!qty.is_number()) continue;
      const double q = qty.get<double>();
      if (!std::isfinite(q) || q < 1) continue;
      const std::int64_t count =
          q >= static_cast<double>(kMaxPerLine) ? kMaxPerLine : static_cast<std::int64_t>(q);
      auto entry = std::find_if(menu.begin(), menu.end(), [&](const Json& m) {
        return m.is_object() && m.contains("name") && m["name"].is_string() &&
               m["name"].get<std::string>() == name;
      });
      if (entry == menu.end()) continue;
      const std::int64_t months = whole_at_least_one(*entry, "pass_months");
      const std::int64_t days = whole_at_least_one(*entry, "pass_days");
      if (months == 0 && days == 0) continue;
      const std::int64_t until = date_of_day(last_day(from_day, months, days));
      for (std::int64_t i = 0; i < count; ++i) {
        Json t{{"code", make_code(addr)}, {"item", name},  {"months", months}, {"days", days},
               {"order", addr},           {"issued", now}, {"from", from},     {"until", until},
               {"visits", Json::array()}};
        records.push_back(t);
        issued.push_back(std::move(t));
      }
    }
  }
  if (issued.empty()) return issued;

  Json kept = Json::array();
  const std::int64_t cutoff = from_day - kKeepDays;
  for (Json& record : records) {
    const auto until = jsonnum::member_i64(record, "until");
    if (until && *until >= 10'000'101 && *until <= 99'991'231 && day_of_date(*until) <= cutoff) continue;
    kept.push_back(std::move(record));
  }
  if (loaded.damaged) {
    if (auto aside = json_store::set_aside(file(), now); !aside) {
      std::fprintf(stderr, "[phone] tickets of %s not stored: %s\n", addr.c_str(), aside.error().c_str());
      return issued;
    }
  }
  // The customer still gets the tickets of a paid order; the desk sees the
  // failure in the log.
  if (auto saved = json_store::save(file(), Json{{"tickets", kept}}); !saved)
    std::fprintf(stderr, "[phone] 표를 저장하지 못했습니다: %s\n", saved.error().c_str());
  return issued;
}

Json for_order(const std::string& addr, std::int64_t now) {
  Json records;
  {
    std::lock_guard guard(LOCK);
    records = records_of(json_store::load(file()).doc);
  }
  Json mine = Json::array();
  for (const Json& record : records)
    if (belongs_to(record, addr)) mine.push_back(judged(record, now));
  return Json{{"tickets", std::move(mine)}};
}

}  // namespace ticket

namespace ticket {

Result<void> redact_member_names(const std::vector<std::string>& codes) {
  std::lock_guard guard(LOCK);
  const auto path = file();
  json_store::Loaded loaded = json_store::load(path);
  if (loaded.damaged) return fail(std::string(kStoreMalformed));
  if (!loaded.doc) return {};
  Json& doc = *loaded.doc;
  if (!doc.is_object() || !doc.contains("tickets") || !doc["tickets"].is_array())
    return fail(std::string(kStoreMalformed));
  bool changed = false;
  for (Json& t : doc["tickets"]) {
    if (!t.is_object() || !t.contains("name")) continue;
    auto code = t.find("code");
    if (code == t.end() || !code->is_string()) continue;
    if (std::find(codes.begin(), codes.end(), code->get_ref<const std::string&>()) == codes.end()) continue;
    t.erase("name");
    changed = true;
  }
  if (!changed) return {};
  const std::string body = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  if (auto written = atomic_file::write_via(path, paths::app_file("tickets.json.privacy.tmp"), body, 0600);
      !written)
    return fail(written.error().message());
  return {};
}

}  // namespace ticket
