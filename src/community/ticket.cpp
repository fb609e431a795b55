/*
 * Turns paid orders into pass tickets, judges them against a UTC date and records their use, with
 * one JSON file as the store. Issuing and use call load_stored, edit the copy it returns and hand
 * it to save_over, all under one hold of LOCK, so no other change falls in between. load_stored
 * keeps the last parsed file in memory, and write_records refreshes it after a successful write.
 * redact_member_names edits the whole document itself and drops that memory. What judge works out
 * goes into copies for the answer, not into the file.
 */
#include "community/ticket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/civil.h"
#include "common/digest.h"
#include "common/file_ops.h"
#include "common/file_stamp.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace ticket {

// Not recursive: code that holds it calls load or load_stored, since read_rows and with_rows would
// lock it a second time.
std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86'400;

file_ops::Slot g_ticket_ops;
file_ops::Ops& ticket_ops() {
  return g_ticket_ops.get();
}

// Separate from LOCK because issue_for_order draws codes while holding LOCK. The order is LOCK
// first, then this one.
std::mutex g_random_lock;
RandomSource g_random;

fs::path ticket_file(std::string_view name = kFileName) {
  return paths::app_file(std::string(name));
}

// --- Dates: wide enough that no number read from a record overflows on the way.

using TicketWide = civil::Wide;

std::optional<std::int64_t> ticket_date_of_day(TicketWide z) {
  return civil::pack(civil::civil_from_days(z));
}

std::int64_t ticket_day_number(std::int64_t unix_seconds) {
  return static_cast<std::int64_t>(civil::floor_div(unix_seconds, kDay));
}

// For results that may lie outside 64 bits, where a plain cast would give an unrelated number.
std::int64_t clamp_i64(TicketWide v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// --- Records -------------------------------------------------------------------

std::int64_t ticket_int(const Json& record, const char* key) {
  // A value that is missing or no 64-bit integer counts as 0. In judge a ticket without "until"
  // has therefore run out, and in ticket_list one without "issued" sorts as issued at time 0.
  return jsonnum::member_i64(record, key).value_or(0);
}

bool ticket_of_order(const Json& record, const std::string& address) {
  if (!record.is_object()) return false;
  const auto it = record.find("order");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == address;
}

bool has_code(const Json& record, const std::string& code) {
  if (!record.is_object()) return false;
  const auto it = record.find("code");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == code;
}

// Only ASCII letters are raised, so "ab2c" becomes "AB2C"; has_code then compares exactly.
std::string normalised_code(std::string_view given) {
  std::string out(text::trim(given));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A whole number of at least 1, else 0.
std::int64_t positive_whole(const Json& entry, const char* key) {
  const auto v = jsonnum::member_i64(entry, key);
  return v && *v >= 1 ? *v : 0;
}

// What the file holds, for a change.
struct Stored {
  Json records = Json::array();
  bool damaged = false;  // there, read, but not {"tickets": [...]} JSON
  int read_error = 0;    // there, but could not be read (errno)
};

Stored parse_stored(const std::string& text) {
  Stored out;
  // Parsing without exceptions: broken text comes back as a discarded value. Valid JSON of another
  // shape, such as [], falls through to the same damaged mark at the end.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    out.damaged = true;
    return out;
  }
  if (doc.is_object())
    if (auto it = doc.find("tickets"); it != doc.end() && it->is_array()) {
      out.records = std::move(*it);
      return out;
    }
  out.damaged = true;
  return out;
}

// The file as this process last read or wrote it: a phone polls its order
// every few seconds, and the list need not be read and parsed for each poll
// while the file stays the same (file_stamp tells). Guarded by LOCK.
file_stamp::Kept g_ticket_file;
Stored g_ticket_parsed;

Stored load_stored() {
  const fs::path file = ticket_file();
  // The read goes through ticket_ops() so that calls put in with use_file_ops are used here as
  // well.
  auto look = g_ticket_file.look(file, [](const fs::path& f, std::string* out) { return ticket_ops().read(f, out); });
  if (look.error != 0) {
    Stored out;
    // A missing file is no error: the records are empty and no mark is set, so the first save
    // creates it. Another errno is carried along to make save_over refuse.
    if (look.error != ENOENT) out.read_error = look.error;
    return out;
  }
  if (!look.same) {
    // Parsing comes before keep, which is handed the text by move.
    g_ticket_parsed = parse_stored(look.text);
    g_ticket_file.keep(file, look.stamp, std::move(look.text));
  }
  // Returns a copy. Callers edit it freely, and an edit that is not saved leaves the kept records
  // matching the file.
  return g_ticket_parsed;
}

Result<void> save_failed(int error) {
  return fail(std::string(kSaveFailed) + file_ops::describe(error));
}

// Moves a damaged file aside under a name nothing holds yet.
Result<void> set_damaged_aside() {
  if (auto aside = json_store::set_aside_through(ticket_ops(), ticket_file(), json_store::now_unix()); !aside)
    return fail(std::string(kSaveFailed) + aside.error());
  return {};
}

Result<void> write_records(const Json& records) {
  // The result of making the folder is ignored, because without a folder the replace below fails
  // and its error is the one reported.
  const fs::path file = ticket_file();
  (void)atomic_file::make_dirs(file.parent_path());
  Json doc = Json::object();
  doc["tickets"] = records;
  const std::string body = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto replaced = file_ops::replace(ticket_ops(), file, ticket_file("tickets.json.tmp"), body, 0600,
                                    file_ops::Create::truncate);
  if (!replaced) {
    // A failed flush of the folder still leaves the new file in place.
    g_ticket_file.forget();
    return save_failed(replaced.error().error);
  }
  // Records and stamp are renewed together while the caller holds LOCK, so the next load_stored
  // can use them without parsing the file again.
  g_ticket_parsed = Stored{records, false, 0};
  g_ticket_file.keep(file, file_stamp::of(file), body);
  return {};
}

// Saves over what load_stored found: a damaged file goes aside first, and an
// unreadable one is left alone.
Result<void> save_over(const Stored& stored, const Json& records) {
  // An unreadable file may still hold tickets, so the change fails with the errno from the load.
  // When a damaged file cannot be moved aside, nothing is written either.
  if (stored.read_error != 0) return save_failed(stored.read_error);
  if (stored.damaged)
    if (auto aside = set_damaged_aside(); !aside) return aside;
  return write_records(records);
}

bool fill_random(std::span<unsigned char> out) {
  // The lock stays held while the source runs, so a source must not call use_random_source.
  std::lock_guard hold(g_random_lock);
  if (g_random) return g_random(out);
  // RAND_bytes answers 1 only on success; with another result the bytes must not be used.
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace

// --- The store -----------------------------------------------------------------

Json load() {
  return load_stored().records;
}

Result<void> save(const Json& records) {
  // The file is loaded again only to learn whether it is damaged or unreadable; its records are
  // replaced. A value that is no array is stored as an empty list.
  return save_over(load_stored(), records.is_array() ? records : Json::array());
}

Json read_rows() {
  std::lock_guard hold(LOCK);
  return load();
}

Result<void> with_rows(const std::function<bool(Json& records)>& change) {
  std::lock_guard hold(LOCK);
  Stored stored = load_stored();
  // `change` runs under LOCK, so it must not call anything that takes LOCK. When it answers false,
  // its edits are dropped with the copy.
  if (!change(stored.records)) return {};
  return save_over(stored, stored.records);
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ticket_ops.use(ops);
}

// --- Issuing -----------------------------------------------------------------

std::string code_of(std::string_view address, std::span<const unsigned char, 16> random) {
  std::string input(address);
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  const auto digest = digest::sha256(std::string_view(input));
  // The remainder picks the character: a digest byte of 40 gives 40 mod 31 = 9, which is 'B', and
  // 255 gives 7, which is '9'.
  std::string out;
  for (std::size_t i = 0; i < 8; ++i)
    out += kAlphabet[digest[i] % kAlphabet.size()];
  return out;
}

std::optional<std::string> code(std::string_view address) {
  std::array<unsigned char, 16> random{};
  // Returning here keeps the zero-filled array from being made into a code.
  if (!fill_random(random)) return std::nullopt;
  return code_of(address, random);
}

void use_random_source(RandomSource source) {
  std::lock_guard hold(g_random_lock);
  g_random = std::move(source);
}

std::int64_t date_of(std::int64_t unix_seconds) {
  // The dereference holds for any 64-bit time: the farthest year has about 12 digits, so its date
  // number still fits.
  return *ticket_date_of_day(ticket_day_number(unix_seconds));
}

std::int64_t last_day(std::int64_t from, std::int64_t months, std::int64_t days) {
  // The first day counts as a day of the pass, hence the less one. From 20240110, one month ends
  // on 20240209, 30 days end on 20240208, and a single day ends on 20240110 itself.
  return ticket_date_of_day(civil::shifted_day(from, months) + days - 1).value_or(from);
}

Result<Json> issue_for_order(const std::string& address, const Json& items, const Json& menu,
                             std::int64_t now) {
  // Held from the search for earlier tickets to the save, so two calls for one order cannot both
  // find none and issue twice.
  std::lock_guard hold(LOCK);
  Stored stored = load_stored();
  Json& records = stored.records;

  // Settled before: the same tickets again, and nothing written.
  Json answer = Json::array();
  for (const Json& record : records)
    if (ticket_of_order(record, address)) answer.push_back(record);
  if (!answer.empty()) return answer;

  const std::int64_t from = date_of(now);
  const bool menu_usable = menu.is_array() && !menu.empty();
  if (items.is_array() && menu_usable) {
    for (const Json& line : items) {
      std::string name;
      if (line.is_object())
        if (auto it = line.find("name"); it != line.end() && it->is_string()) name = it->get<std::string>();
      const Json* qty = nullptr;
      if (line.is_object())
        if (auto it = line.find("qty"); it != line.end() && it->is_number()) qty = &*it;
      if (!qty) continue;
      const double q = qty->get<double>();
      if (!std::isfinite(q) || q < 1) continue;
      // Fractions are cut: 2.7 gives 2 tickets, while 0.9 was skipped above. The cap is tested
      // before the cast because casting a double beyond the 64-bit range is undefined; 5000 gives
      // 999.
      const std::int64_t count =
          q >= static_cast<double>(kMaxPerLine) ? kMaxPerLine : static_cast<std::int64_t>(std::floor(q));
      const auto entry = std::find_if(menu.begin(), menu.end(), [&](const Json& m) {
        if (!m.is_object()) return false;
        const auto it = m.find("name");
        return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == name;
      });
      if (entry == menu.end()) continue;
      const std::int64_t months = positive_whole(*entry, "pass_months");
      const std::int64_t days = positive_whole(*entry, "pass_days");
      // One of the two is enough. An entry with neither is an ordinary item and gives no ticket.
      if (months == 0 && days == 0) continue;
      // Worked out once, so the tickets of a line share one period and differ in their codes.
      const std::int64_t until = last_day(from, months, days);
      for (std::int64_t i = 0; i < count; ++i) {
        auto made = code(address);
        // Leaving halfway is harmless to the store: tickets made so far exist only in the local
        // copy.
        if (!made) return fail(std::string(kNoRandom));
        Json t = Json::object();
        t["code"] = std::move(*made);
        t["item"] = name;
        t["months"] = months;
        t["days"] = days;
        t["order"] = address;
        t["issued"] = now;
        t["from"] = from;
        t["until"] = until;
        t["visits"] = Json::array();
        // Copied into the records first, then moved into the answer; the other order would store
        // an emptied value.
        records.push_back(t);
        answer.push_back(std::move(t));
      }
    }
  }
  // An order without pass items ends here, before pruning, so it does not cause a write.
  if (answer.empty()) return answer;

  // With today as day 190 the cutoff is 100: a ticket whose last day was 100 goes and one ending
  // on day 101 stays. A record whose "until" cannot be read is kept.
  const std::int64_t cutoff = ticket_day_number(now) - kKeepDays;
  Json kept = Json::array();
  for (Json& record : records) {
    const auto until = jsonnum::member_i64(record, "until");
    if (until && civil::day_number(*until) <= cutoff) continue;
    kept.push_back(std::move(record));
  }
  // The tickets are answered only once they are stored. On failure the copy is dropped, and a
  // later call finds none for the order.
  if (auto saved = save_over(stored, kept); !saved) return fail(saved.error());
  return answer;
}

// --- Judgement and use -------------------------------------------------------

Json judge(const Json& ticket, std::int64_t now) {
  if (!ticket.is_object()) return ticket;
  Json out = ticket;
  const std::int64_t today_day = ticket_day_number(now);
  const std::int64_t today = date_of(now);
  const std::int64_t from = ticket_int(ticket, "from");
  const std::int64_t until = ticket_int(ticket, "until");
  // Year, month and day sit in falling weight, so date numbers compare in calendar order. Both end
  // days are valid.
  out["valid"] = from <= today && today <= until;
  out["why"] = std::string(today < from ? kNotStarted : today > until ? kPeriodOver : std::string_view());
  // The last day itself counts: on 20240103 a ticket until 20240105 has 3 days left, on its last
  // day 1, and afterwards 0. Before the start, the days are still counted from today. The sum is
  // taken wide because "until" comes from the file and may be any number.
  const TicketWide left = civil::day_number(until) - today_day + 1;
  out["left_days"] = left < 0 ? 0 : clamp_i64(left);
  // Visits are Unix seconds and are counted by UTC day. The number is for display; ticket_use does
  // not test it.
  std::int64_t used = 0;
  if (auto v = ticket.find("visits"); v != ticket.end() && v->is_array())
    for (const Json& at : *v)
      if (auto t = jsonnum::as_i64(at); t && ticket_day_number(*t) == today_day) ++used;
  out["used_today"] = used;
  return out;
}

Json for_order(const std::string& address, std::int64_t now) {
  // The records are a copy, so LOCK is already free while they are judged.
  const Json records = read_rows();
  Json mine = Json::array();
  for (const Json& record : records)
    if (ticket_of_order(record, address)) mine.push_back(judge(record, now));
  Json out = Json::object();
  out["tickets"] = std::move(mine);
  return out;
}

Result<Json> ticket_find(const std::string& code, std::int64_t now) {
  const std::string wanted = normalised_code(code);
  const Json records = read_rows();
  // A promoted ticket is passed over and the search goes on, so a later record with the same code
  // can still be found.
  for (const Json& record : records)
    if (has_code(record, wanted) && !jsonnum::member_true(record, "promoted")) return judge(record, now);
  return fail(std::string(kNoSuchTicket));
}

Result<Json> ticket_use(const std::string& code, std::int64_t now) {
  const std::string wanted = normalised_code(code);
  // Judging and recording share one hold, so two uses at the same moment both leave their visit.
  std::lock_guard hold(LOCK);
  Stored stored = load_stored();
  auto found = std::find_if(stored.records.begin(), stored.records.end(),
                            [&](const Json& r) { return has_code(r, wanted); });
  if (found == stored.records.end()) return fail(std::string(kNoSuchTicket));
  const Json judged = judge(*found, now);
  // judge sets "valid" and "why" anew, so values of those names in the file have no say.
  if (!jsonnum::member_true(judged, "valid")) {
    if (auto why = judged.find("why"); why != judged.end() && why->is_string())
      return fail(why->get<std::string>());
    return fail(std::string(kCannotUse));
  }
  // A "visits" that is missing or no array is replaced by a new list holding just this use.
  Json visits = Json::array();
  if (auto v = found->find("visits"); v != found->end() && v->is_array()) visits = *v;
  visits.push_back(now);
  // The newest visit is at the end, so the surplus goes from the front: with 201 visits the first
  // one is erased.
  if (visits.size() > kVisitsKept)
    visits.erase(visits.begin(), visits.begin() + (visits.size() - kVisitsKept));
  (*found)["visits"] = std::move(visits);
  // Judged after the visit was added, so "used_today" includes this use. The answer leaves only
  // when the save succeeded.
  const Json used = judge(*found, now);
  if (auto saved = save_over(stored, stored.records); !saved) return fail(saved.error());
  return used;
}

Json ticket_list(std::int64_t now) {
  const Json records = read_rows();
  // Pointers are sorted instead of whole records; they point into `records`, which must stay
  // unchanged until the loop below is done. The stable sort keeps file order among tickets issued
  // in the same second.
  std::vector<const Json*> order;
  order.reserve(records.size());
  for (const Json& r : records)
    order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [](const Json* a, const Json* b) {
    return ticket_int(*a, "issued") > ticket_int(*b, "issued");
  });
  Json judged = Json::array();
  for (const Json* r : order)
    judged.push_back(judge(*r, now));
  Json out = Json::object();
  // Taken before the move, which may leave `judged` empty.
  const std::size_t count = judged.size();
  out["tickets"] = std::move(judged);
  out["count"] = count;
  return out;
}

// --- Names -------------------------------------------------------------------

Result<void> redact_member_names(const std::vector<std::string>& codes) {
  std::lock_guard hold(LOCK);
  std::string text;
  // Reads the file directly, since load_stored keeps only the records and would lose the other
  // top-level keys. A malformed file is reported here, not moved aside.
  if (const int r = ticket_ops().read(ticket_file(), &text); r < 0) {
    if (r == -ENOENT) return {};
    return fail(file_ops::describe(-r));
  }
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(std::string(kStoreMalformed));
  const auto tickets = doc.find("tickets");
  if (tickets == doc.end() || !tickets->is_array()) return fail(std::string(kStoreMalformed));
  // Comes after the format checks, so a malformed store is reported even when no codes are given.
  if (tickets->empty() || codes.empty()) return {};
  bool changed = false;
  for (Json& t : *tickets) {
    if (!t.is_object() || !t.contains("name")) continue;
    const auto code = t.find("code");
    if (code == t.end() || !code->is_string()) continue;
    // Codes are compared exactly as given, without the trimming and upper-casing of ticket_find.
    if (std::find(codes.begin(), codes.end(), code->get_ref<const std::string&>()) == codes.end()) continue;
    t.erase("name");
    changed = true;
  }
  if (!changed) return {};
  const std::string body = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto replaced = file_ops::replace(ticket_ops(), ticket_file(), ticket_file("tickets.json.privacy.tmp"),
                                    body, 0600, file_ops::Create::truncate);
  // Dropped on success and on failure alike: the kept records still hold the names, and a failed
  // replace may have changed the file. The next load reads it anew.
  g_ticket_file.forget();
  if (!replaced) return fail(file_ops::describe(replaced.error().error));
  return {};
}

void register_commands(lib::Table& table) {
  // The time comes from the caller as Unix seconds; none of these commands reads the clock to
  // judge a ticket.
  table.sync_blocking("ticket_list", {"nowUnix"}, [](std::int64_t now) { return ticket_list(now); });
  table.sync_blocking("ticket_find", {"code", "nowUnix"},
                      [](std::string code, std::int64_t now) { return ticket_find(code, now); });
  table.sync_blocking("ticket_use", {"code", "nowUnix"},
                      [](std::string code, std::int64_t now) { return ticket_use(code, now); });
}

}  // namespace ticket
