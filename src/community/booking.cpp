/*
 * Keeps bookings as one JSON list on disk, works out which starts are free and decides which order
 * owns a span. hold, confirm and booking_cancel each take LOCK, load the list through
 * load_for_change, edit it and write it whole through store; readers copy the list under LOCK and
 * work on the copy afterwards. The parsed list stays in memory and is reused while the file is
 * unchanged, so store refreshes it after a write. holds_a_slot decides occupancy from the caller's
 * `now`, so a lapsed hold frees its span without a write. booking_slots reads no bookings itself:
 * its caller passes the busy spans, in the shape taken() returns.
 */
#include "community/booking.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/file_stamp.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shop_hours.h"

namespace booking {

std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

// Starts are offered on a grid of 900 seconds, which gives the 96 steps per day that booking_slots
// walks.
constexpr std::int64_t kQuarter = 900;
constexpr std::int64_t kDay = 86'400;
// Applies to the offered list only. hold() refuses just the starts before `now`, so a start picked
// from the list can still be held once it is less than 300 seconds away.
constexpr std::int64_t kLead = 300;
// Records are kept for a quarter of a year after their start, then pruned at
// the next hold, so the file stays small.
constexpr std::int64_t kKeep = 90 * kDay;
// The desk's schedule shows what started up to half a day ago.
constexpr std::int64_t kListBack = 43'200;

file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

fs::path file() {
  return paths::app_file("bookings.json");
}

// The fallback covers a missing member as well as one that does not read as a whole number.
std::int64_t int_or(const Json& obj, const char* key, std::int64_t fallback) {
  return jsonnum::member_i64(obj, key).value_or(fallback);
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Two half-open spans [a, a + a_len) and [b, b + b_len) share an instant.
bool overlaps(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // Touching ends do not count: [0, 900) and [900, 1800) give 900 < 900, which is false, so
  // back-to-back bookings are allowed. The saturating sums keep a huge stored length from wrapping
  // to a negative end.
  return a < sat::add(b, b_len) && b < sat::add(a, a_len);
}

// The span a stored record keeps: 15 minutes when its length is unreadable.
std::int64_t stored_span(const Json& record) {
  return sat::mul(int_or(record, "minutes", 15), 60);
}

// Whether a record other than `self` holds a span overlapping [start, start + span) at `now`.
bool clashes(const Json& records, const Json* self, std::int64_t start, std::int64_t span, std::int64_t now) {
  for (const Json& record : records) {
    // `self` is recognised by address, so it must point into this same array; a copy of the record
    // would clash with itself.
    if (&record == self || !holds_a_slot(record, now)) continue;
    if (overlaps(start, span, int_or(record, "at", 0), stored_span(record))) return true;
  }
  return false;
}

// The file as this process last read or wrote it: an order's intake, its
// polls and its payment each look at the bookings, and the list need not be
// read and parsed for each while the file stays the same (file_stamp tells).
// Guarded by LOCK.
file_stamp::Kept g_booking_file;
// Matches the text kept in g_booking_file, including the damaged flag, and is valid only while
// look() reports the file as the same. Change the two together.
json_store::List g_booking_parsed;

json_store::List read_list() {
  const fs::path path = file();
  auto look = g_booking_file.look(path, [](const fs::path& f, std::string* out) { return ops().read(f, out); });
  // A missing file is no damage, so there is nothing to move aside. Any other read error is
  // reported as damaged, which makes a change set the file aside before writing.
  if (look.error == ENOENT) return {};
  if (look.error != 0) return {Json::array(), true};
  if (!look.same) {
    // The text is parsed before the next line moves it into the kept state.
    g_booking_parsed = json_store::list_of(look.text, "bookings");
    g_booking_file.keep(path, look.stamp, std::move(look.text));
  }
  // Returns a copy, so callers may edit or move out of the result without changing the kept list.
  return g_booking_parsed;
}

// Takes LOCK itself, and std::mutex is not recursive, so code already holding LOCK must call
// read_list or load_for_change instead.
Json read_locked() {
  std::lock_guard hold(LOCK);
  return read_list().items;
}

// The records a change works on. A damaged file is moved aside first, so the
// write that follows cannot destroy what it held.
Result<Json> load_for_change() {
  json_store::List read = read_list();
  if (read.damaged) {
    // When the damaged file cannot be moved, the change ends here and the file is left unwritten.
    if (auto aside = json_store::set_aside(file(), json_store::now_unix()); !aside)
      return fail(std::string(kSaveFailed) + aside.error());
  }
  return std::move(read.items);
}

// The pointer refers into `records` and is lost once that array grows or is reassigned. With
// several records for one address, the first in file order wins.
Json* first_of(Json& records, const std::string& addr) {
  for (Json& record : records)
    if (text_of(record, "addr") == addr) return &record;
  return nullptr;
}

}  // namespace

bool holds_a_slot(const Json& record, std::int64_t now) {
  const std::string state = text_of(record, "state");
  if (state == kPaid) return true;
  // "until" is exclusive: a hold until 1000 is live at 999 and lapsed at 1000. A hold without a
  // readable "until" counts as lapsed at any positive time.
  return state == kHold && int_or(record, "until", 0) > now;
}

std::int64_t minutes_for(const Json& menu, const Json& items) {
  std::map<std::string, std::int64_t> minutes;
  if (menu.is_array()) {
    for (const Json& entry : menu) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      // Assignment rather than insert makes the later entry of a name win, and the clamp stops a
      // negative length from shortening the total.
      minutes[entry["name"].get<std::string>()] = std::max<std::int64_t>(int_or(entry, "minutes", 0), 0);
    }
  }
  std::int64_t total = 0;
  if (!items.is_array()) return 0;
  for (const Json& line : items) {
    const std::int64_t qty = int_or(line, "qty", 0);
    if (qty < 1) continue;
    auto it = minutes.find(text_of(line, "name"));
    if (it == minutes.end()) continue;
    // Two of a 30-minute item and one of a 45-minute item give 2 * 30 + 45 = 105. Names missing
    // from the menu were skipped above and add nothing.
    total = sat::add(total, sat::mul(qty, it->second));
  }
  return total;
}

Json booking_slots(const Json& settings, const Json& taken, std::int64_t minutes, std::int64_t now,
                   std::int64_t tz_offset_min) {
  const std::int64_t length = std::max<std::int64_t>(minutes, 15);
  const std::int64_t span = sat::mul(length, 60);
  std::vector<std::pair<std::int64_t, std::int64_t>> busy;
  if (taken.is_array()) {
    for (const Json& t : taken) {
      const auto at = jsonnum::member_i64(t, "at");
      // A span without a readable "at" cannot be placed on the timeline, so it blocks nothing.
      if (at) busy.emplace_back(*at, sat::mul(int_or(t, "minutes", 15), 60));
    }
  }
  const std::int64_t earliest = sat::add(now, kLead);
  const std::int64_t offset = sat::mul(tz_offset_min, 60);
  Json days = Json::array();
  for (std::int64_t d = 0; d < 7; ++d) {
    const std::int64_t t = sat::add(now, d * kDay);
    std::int64_t into_day = sat::add(t, offset) % kDay;
    // C++ remainders take the sign of the dividend, so a negative local time is shifted back into
    // 0 to 86399.
    if (into_day < 0) into_day += kDay;
    // Local midnight expressed in UTC. With t = 100000 and an offset of 540 minutes, into_day is
    // 132400 % 86400 = 46000 and midnight is 54000, which is 86400 in local time.
    const std::int64_t midnight = sat::sub(t, into_day);
    Json slots = Json::array();
    for (std::int64_t i = 0; i < 96; ++i) {
      const std::int64_t start = sat::add(midnight, i * kQuarter);
      if (start < earliest) continue;
      if (!shop::open_at(settings, start, tz_offset_min).value("open", false)) continue;
      // Tests the start of the last minute, not the end, so a booking may finish exactly at
      // closing time: 60 minutes from start s checks s + 3540. Only the two ends are tested
      // against the shop's hours.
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

Json taken(std::int64_t now) {
  Json list = Json::array();
  for (const Json& record : read_locked()) {
    if (!holds_a_slot(record, now)) continue;
    // A record that is no object has no state and was skipped above, which matters because value()
    // throws on anything but an object.
    list.push_back(Json{{"at", record.value("at", Json())}, {"minutes", record.value("minutes", Json())}});
  }
  return list;
}

Result<void> hold(const std::string& addr, std::int64_t start, std::int64_t minutes, std::int64_t now,
                  std::int64_t until) {
  // The upper bound also keeps `minutes * 60` below from overflowing: at most 10080 * 60 = 604800.
  if (minutes < 1 || minutes > kWeekMinutes) return fail(kBadLength);
  if (start < now) return fail(kPast);
  if (start > sat::add(now, 7 * kDay)) return fail(kTooFar);
  // The clash check and the write share one guard, so two orders cannot both find the same span
  // free.
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& records = *loaded;
  if (clashes(records, nullptr, start, minutes * 60, now)) return fail(kTaken);
  // Looks at records in any state and before pruning, so a cancelled or lapsed booking still
  // blocks a second hold for the same order.
  if (first_of(records, addr)) return fail(kOneEach);
  Json kept = Json::array();
  const std::int64_t cutoff = sat::sub(now, kKeep);
  // Kept records are moved out, so `records` must not be read after this loop. A record without a
  // readable "at" counts as starting at 0 and is pruned with the old ones.
  for (Json& record : records)
    if (int_or(record, "at", 0) > cutoff) kept.push_back(std::move(record));
  kept.push_back(Json{{"addr", addr},
                      {"at", start},
                      {"minutes", minutes},
                      {"state", kHold},
                      {"made", now},
                      {"until", until}});
  return store(kept);
}

Result<std::optional<Json>> confirm(const std::string& addr, std::int64_t now) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& records = *loaded;
  Json* record = first_of(records, addr);
  if (!record) return std::optional<Json>();
  const std::string state = text_of(*record, "state");
  // Repeating the call for a settled record returns the same answer and writes nothing.
  if (state == kPaid || state == kClash) return std::optional<Json>(*record);
  // A live hold is still the order's own; a lapsed or cancelled one is only
  // when nobody has taken an overlapping span since.
  const bool own = holds_a_slot(*record, now) ||
                   !clashes(records, record, int_or(*record, "at", 0), stored_span(*record), now);
  (*record)["state"] = own ? kPaid : kClash;
  const Json changed = *record;
  if (auto saved = store(records); !saved) return fail(saved.error());
  return std::optional<Json>(changed);
}

std::optional<Json> for_order(const std::string& addr) {
  // A local copy, so the record found stays valid after LOCK is released; it is copied once more
  // into the result.
  Json records = read_locked();
  if (const Json* record = first_of(records, addr)) return *record;
  return std::nullopt;
}

Result<void> booking_cancel(const std::string& addr) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json* record = first_of(*loaded, addr);
  if (!record) return fail(kNoSuch);
  // Cancelling twice succeeds without a second write. Any other state, paid and clash included,
  // turns into cancelled.
  if (text_of(*record, "state") == kCancelled) return {};
  (*record)["state"] = kCancelled;
  return store(*loaded);
}

Json booking_list(std::int64_t now) {
  Json kept = Json::array();
  const std::int64_t from = sat::sub(now, kListBack);
  for (Json& record : read_locked()) {
    if (int_or(record, "at", 0) <= from) continue;
    if (holds_a_slot(record, now) || text_of(record, "state") == kClash) kept.push_back(std::move(record));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Json& a, const Json& b) { return int_or(a, "at", 0) < int_or(b, "at", 0); });
  // Taken before the next line moves `kept` away, after which its size would no longer be the
  // count.
  const auto count = kept.size();
  return Json{{"bookings", std::move(kept)}, {"count", count}};
}

Json load() {
  return read_locked();
}

// Does not lock: the caller must hold LOCK, since this changes both the file and the kept list.
Result<void> store(const Json& records) {
  const fs::path target = file();
  if (auto made = atomic_file::make_dirs(target.parent_path()); !made)
    return fail(std::string(kSaveFailed) + made.error().message());
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw in the middle of a save.
  const std::string body =
      Json{{"bookings", records}}.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  fs::path temp = target;
  temp += ".tmp";
  auto replaced = file_ops::replace(ops(), target, temp, body, 0600, file_ops::Create::truncate);
  if (!replaced) {
    // A failed flush of the folder still leaves the new file in place.
    g_booking_file.forget();
    return fail(std::string(kSaveFailed) + file_ops::describe(replaced.error().error));
  }
  if (records.is_array()) {
    g_booking_parsed = json_store::List{records, false};
    // Stamped after the replacement, so the stamp belongs to the new file and the next read can
    // skip parsing.
    g_booking_file.keep(target, file_stamp::of(target), body);
  } else {
    g_booking_file.forget();
  }
  return {};
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

void register_commands(lib::Table& table) {
  table.sync("booking_list", {"nowUnix"}, [](std::int64_t now) { return booking_list(now); });
  table.sync("booking_cancel", {"addr"}, [](std::string addr) { return booking_cancel(addr); });
  table.sync(
      "booking_slots", {"shop", "taken", "minutes", "nowUnix", "tzOffsetMin"},
      [](Json shop, Json taken, std::int64_t minutes, std::int64_t now, std::int64_t tz) -> Result<Json> {
        // The JSON object and array the caller names, refused like any mistyped argument.
        if (!shop.is_object())
          return fail(lib::invalid_args_text(
              "booking_slots", "shop",
              "invalid type: " + lib::detail::describe(shop) + ", expected an object"));
        // booking_slots would take a value that is no array as "nothing booked" and offer occupied
        // times, so the command refuses it first.
        if (!taken.is_array())
          return fail(lib::invalid_args_text(
              "booking_slots", "taken",
              "invalid type: " + lib::detail::describe(taken) + ", expected an array"));
        return booking_slots(shop, taken, minutes, now, tz);
      });
}

}  // namespace booking
