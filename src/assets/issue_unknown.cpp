/*
 * Keeps a JSON record of asset issues whose outcome is still open, one entry per name, and settles
 * each against the wallet's own transactions. A mark writes an entry to the file and keeps an
 * in-memory set of the names being sent in this run; a check reads the entry, asks the wallet,
 * lets decide() judge, and clears the entry once the issue has landed or the wait is over. File
 * and set are read together because a "sending" entry whose name is not in the set has no running
 * send behind it and counts as open. The file is changed under LOCK and the set under its own
 * lock, which is taken inside LOCK or alone.
 */
#include "assets/issue_unknown.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "assets/create_history.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace issue_unknown {

// Held across load(), change and save(); without it two marks could each write back a list that
// lacks the other's entry. It is not recursive and issue_unknown_clear() takes it itself, so that
// must not be called with LOCK held. A step passed to sending_set() must not take it either, since
// issue_unknown_mark() takes the two locks in the opposite order.
std::mutex LOCK;

namespace {

// Guards sending_names, which lives in memory only and so starts empty with each run.
std::mutex sending_lock;
std::set<std::string> sending_names;

std::mutex clock_lock;
std::function<std::int64_t()> test_clock;

// One code point of well-formed UTF-8 at `at`, advancing it; none when ill-formed.
std::optional<char32_t> next_point(std::string_view s, std::size_t& at) {
  // Needs at < s.size(). Overlong forms are not noticed here; points_of() has the text validated
  // first.
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 0x03, and (0x03 << 6) | 0x29
    // gives U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  at += len;
  return cp;
}

// Takes decoded code points, not bytes: 0x80 to 0x9F are controls as characters but ordinary
// continuation bytes inside UTF-8.
bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// One character of a text and where its bytes begin.
struct Point {
  char32_t code;
  std::size_t at;
};

// The characters of well-formed UTF-8, and one more Point marking the end.
std::optional<std::vector<Point>> points_of(std::string_view s) {
  if (!text::utf8_valid(s)) return std::nullopt;
  std::vector<Point> out;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t begin = at;
    const auto cp = next_point(s, at);
    if (!cp) return std::nullopt;
    out.push_back({*cp, begin});
  }
  // The end marker lets a caller find where character i stops as the start of i + 1, even for the
  // last one. The result is therefore never empty, which check_name() relies on when it subtracts
  // 1 from the size.
  out.push_back({0, s.size()});
  return out;
}

std::filesystem::path file_path() {
  return paths::app_dir() / std::string(kFileName);
}

// A JSON integer that fits in a signed 64-bit number.
std::optional<std::int64_t> integer(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Tested before is_number_integer(), which is also true for unsigned values; a number above
  // INT64_MAX would otherwise come out negative. Fractions and texts give none.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

bool named(const Json& entry, std::string_view name) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("name");
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool in_sending(const std::string& name) {
  bool found = false;
  sending_set([&](std::set<std::string>& names) { found = names.contains(name); });
  return found;
}

// A probe given and not blank, checked; else none.
Result<std::optional<std::string>> given_probe(const std::optional<std::string>& probe) {
  if (!probe || text::is_blank(*probe)) return std::optional<std::string>{};
  auto checked = check_name(*probe);
  if (!checked) return fail(std::move(checked.error()));
  return std::optional<std::string>(std::move(*checked));
}

bool known_kind(std::string_view kind) {
  for (const std::string_view k : {"sub", "root", "bulk", "unique", "reissue", "qualifier", "restricted"})
    if (kind == k) return true;
  return false;
}

}  // namespace

std::int64_t now() {
  {
    std::lock_guard hold(clock_lock);
    // The replacement clock runs with clock_lock held, so it must not call now() or use_clock()
    // itself.
    if (test_clock) return test_clock();
  }
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

void use_clock(std::function<std::int64_t()> clock) {
  std::lock_guard hold(clock_lock);
  test_clock = std::move(clock);
}

// Trims white space at both ends, then accepts 1 to 64 characters, counted as code points, with no
// white space or control inside. For " AB " the points are 0 to 3 plus the marker, first ends at 1
// and last at 3, and bytes 1 to 2 are returned. Callers compare and store this trimmed form, so "
// AB " and "AB" share one entry.
Result<std::string> check_name(std::string_view name) {
  const auto points = points_of(name);
  if (!points) return fail(std::string(kBadName));
  std::size_t first = 0;
  std::size_t last = points->size() - 1;  // the end marker is no character
  while (first < last && text::is_white_space((*points)[first].code))
    ++first;
  while (last > first && text::is_white_space((*points)[last - 1].code))
    --last;
  if (first == last || last - first > 64) return fail(std::string(kBadName));
  for (std::size_t i = first; i < last; ++i)
    if (text::is_white_space((*points)[i].code) || control((*points)[i].code)) return fail(std::string(kBadName));
  const std::size_t begin = (*points)[first].at;
  return std::string(name.substr(begin, (*points)[last].at - begin));
}

// Callers hold LOCK, since a damaged file is renamed here. A file that cannot be read gives an
// empty list, the same as no entries.
std::vector<Json> load() {
  const auto path = file_path();
  const auto content = atomic_file::read(path);
  if (!content) return {};
  // With exceptions off, a syntax error yields a discarded value, which is no array and so takes
  // the same way out as valid JSON of another shape.
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_array()) return std::vector<Json>(parsed.begin(), parsed.end());
  // Kept for whoever wants to look at it, never read again.
  const auto aside = path.parent_path() / ("issue_unknown.corrupt-" + std::to_string(now()) + ".json");
  std::error_code ignored;
  std::filesystem::rename(path, aside, ignored);
  return {};
}

Result<void> save(const std::vector<Json>& entries) {
  // An empty vector becomes [], which load() accepts as an array.
  const Json list(entries);
  const auto path = file_path();
  return create_history::write_private(path, list.dump(2));
}

// The lock is held while the step runs, so a step must not call sending_set() or in_sending()
// again.
void sending_set(const std::function<void(std::set<std::string>&)>& step) {
  std::lock_guard hold(sending_lock);
  step(sending_names);
}

// Without a start only pending can be set, as there is no moment to measure a landing against.
Seen wallet_sees(const Json& transactions, std::string_view probe, std::string_view kind,
                 std::optional<std::int64_t> start) {
  const std::string_view wanted = kind == "reissue" ? "reissue_asset" : "new_asset";
  Seen seen;
  if (!transactions.is_array()) return seen;
  for (const auto& t : transactions) {
    if (!t.is_object()) continue;
    if (text_of(t, "asset_name") != std::optional<std::string>(probe)) continue;
    if (text_of(t, "asset_type") != std::optional<std::string>(wanted)) continue;
    if (const auto a = t.find("abandoned"); a != t.end() && a->is_boolean() && a->get<bool>()) continue;
    // A missing count is read as 0, thus as unconfirmed. A negative one, which the wallet gives
    // for a conflicted transaction, sets neither flag.
    const std::int64_t confirmations = integer(t, "confirmations").value_or(0);
    if (confirmations == 0) seen.pending = true;
    if (start) {
      const std::int64_t stamped =
          std::max(integer(t, "time").value_or(0), integer(t, "timereceived").value_or(0));
      // An unconfirmed transaction counts as landed too; what matters is that it is recent enough
      // to belong to this send. The slack admits stamps slightly before the start: with start
      // 1000, a stamp of 1000 - kClockSlack still counts, while an older issue of the same name
      // does not.
      if (stamped >= *start - kClockSlack && confirmations >= 0) seen.landed = true;
    }
  }
  return seen;
}

std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Sending:
      return "sending";
    case Outcome::Pending:
      return "pending";
    case Outcome::Landed:
      return "landed";
    case Outcome::Unknown:
      return "unknown";
    // A given-up entry reads the same as no entry; in the answer of issue_unknown_check() only a
    // non-null "since" tells them apart.
    case Outcome::None:
    case Outcome::GaveUp:
      break;
  }
  return "none";
}

// The order of the tests is the rule: a send still running wins over whatever the wallet shows,
// and a landing ends the wait early.
Outcome decide(const std::optional<Json>& entry, bool sending_now, const Json& transactions,
               std::string_view probe, std::string_view kind, std::int64_t now) {
  if (!entry)
    return wallet_sees(transactions, probe, kind, std::nullopt).pending ? Outcome::Pending : Outcome::None;
  if (text_of(*entry, "state") == std::optional<std::string>("sending") && sending_now)
    return Outcome::Sending;
  const std::int64_t start = integer(*entry, "at").value_or(0);
  const Seen seen = wallet_sees(transactions, probe, kind, start);
  if (seen.landed) return Outcome::Landed;
  // Until the wait is over, silence from the wallet proves nothing. With "at" 1000, a check at
  // 1000 + kWaitSeconds - 1 still answers Unknown; one second later it is Pending or GaveUp.
  if (now - start < kWaitSeconds) return Outcome::Unknown;
  return seen.pending ? Outcome::Pending : Outcome::GaveUp;
}

Result<void> issue_unknown_mark(const std::string& name, const std::string& kind,
                                const std::optional<std::string>& probe, const std::string& state) {
  auto clean = check_name(name);
  if (!clean) return fail(std::move(clean.error()));
  if (!known_kind(kind)) return fail(std::string(kBadKind));
  if (state != "sending" && state != "unknown") return fail(std::string(kBadState));
  auto probe_given = given_probe(probe);
  if (!probe_given) return fail(std::move(probe_given.error()));
  const std::string probe_name = probe_given->value_or(*clean);

  std::lock_guard hold(LOCK);
  auto entries = load();
  std::int64_t at = now();
  // An "unknown" mark keeps the time of the entry it replaces, so the wait and the landing test
  // run from the start of the send. Marked "sending" at 1000 and "unknown" at 1120, the entry
  // still says 1000; a new "sending" mark starts afresh.
  if (state == "unknown") {
    for (const auto& e : entries) {
      if (!named(e, *clean)) continue;
      if (const auto kept = integer(e, "at")) at = *kept;
      break;
    }
  }
  // Removing and appending keeps one entry per name and puts the latest mark last, so the trim
  // below drops the names marked longest ago.
  std::erase_if(entries, [&](const Json& e) { return named(e, *clean); });
  Json entry = Json::object();
  entry["name"] = *clean;
  entry["kind"] = kind;
  entry["probe"] = probe_name;
  entry["state"] = state;
  entry["at"] = at;
  entries.push_back(std::move(entry));
  if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
  if (auto saved = save(entries); !saved) {
    // A send that came back without an answer is over in this run even when
    // that could not be written: the "sending" entry left in the file then
    // reads as a send cut off, which stays open, instead of one still running
    // that an issuing command would take for its caller's own mark.
    if (state == "unknown") sending_set([&](std::set<std::string>& names) { names.erase(*clean); });
    return saved;
  }
  // Reached only after the write succeeded, so a "sending" mark that could not be saved does not
  // add its name to the set.
  sending_set([&](std::set<std::string>& names) {
    if (state == "sending")
      names.insert(*clean);
    else
      names.erase(*clean);
  });
  return {};
}

Result<void> issue_unknown_clear(const std::string& name) {
  auto clean = check_name(name);
  if (!clean) return fail(std::move(clean.error()));
  // Done before the file is touched, so the name leaves the set even if the save fails. A name
  // without an entry is a success and writes nothing.
  sending_set([&](std::set<std::string>& names) { names.erase(*clean); });
  std::lock_guard hold(LOCK);
  auto entries = load();
  if (std::erase_if(entries, [&](const Json& e) { return named(e, *clean); }) == 0) return {};
  return save(entries);
}

rt::Task<Result<Json>> issue_unknown_check(std::string name, std::string kind,
                                           std::optional<std::string> probe) {
  auto clean = check_name(name);
  if (!clean) co_return fail(std::move(clean.error()));
  std::optional<Json> entry;
  {
    // The entry is copied out and LOCK released before the wallet is awaited; a mutex held across
    // co_await would block other callers for the whole node call and might be released on another
    // thread.
    std::lock_guard hold(LOCK);
    for (auto& e : load()) {
      if (!named(e, *clean)) continue;
      entry = std::move(e);
      break;
    }
  }
  auto probe_given = given_probe(probe);
  if (!probe_given) co_return fail(std::move(probe_given.error()));
  std::string probe_name = *clean;
  // The caller's probe wins over the stored one, with the name itself as last resort; for the kind
  // it is the other way round, the stored one wins.
  if (*probe_given)
    probe_name = **probe_given;
  else if (entry && text_of(*entry, "probe"))
    probe_name = *text_of(*entry, "probe");
  const std::string kind_name = entry ? text_of(*entry, "kind").value_or(kind) : kind;

  auto transactions = co_await vezav::wallet_asset_txs();
  // A wallet that cannot answer leaves the entry as it is, so the issue stays open.
  if (!transactions) co_return fail(std::move(transactions.error()));
  // Read after the await, so a send that ended meanwhile is no longer taken for running.
  const bool sending_now = in_sending(*clean);
  const Outcome outcome = decide(entry, sending_now, *transactions, probe_name, kind_name, now());
  if (outcome == Outcome::Landed || outcome == Outcome::GaveUp) {
    if (auto cleared = issue_unknown_clear(*clean); !cleared) co_return fail(std::move(cleared.error()));
  }
  Json out = Json::object();
  out["state"] = outcome_text(outcome);
  const auto since = entry ? integer(*entry, "at") : std::nullopt;
  out["since"] = since ? Json(*since) : Json(nullptr);
  co_return out;
}

Result<Record> record_of(std::string_view name) {
  auto clean = check_name(name);
  if (!clean) return fail(std::move(clean.error()));
  std::optional<Json> entry;
  bool sending_now = false;
  {
    std::lock_guard hold(LOCK);
    for (auto& e : load()) {
      if (!named(e, *clean)) continue;
      entry = std::move(e);
      break;
    }
    // Read while LOCK is still held: issue_unknown_mark() changes file and set under it, so a mark
    // is seen whole or not at all.
    sending_now = in_sending(*clean);
  }
  // A name can be in the set without an entry, for instance when kMaxEntries newer marks pushed
  // its entry out while it was being sent.
  if (!entry) return sending_now ? Record::SendingNow : Record::None;
  if (text_of(*entry, "state") == std::optional<std::string>("sending") && sending_now)
    return Record::SendingNow;
  return Record::Open;
}

void register_commands(lib::Table& table) {
  // Both wait for the record's lock and a flush to disk: off the window thread.
  table.sync_blocking("issue_unknown_mark", {"name", "kind", "probe", "state"},
                      [](std::string name, std::string kind, std::optional<std::string> probe,
                         std::string state) { return issue_unknown_mark(name, kind, probe, state); });
  table.sync_blocking("issue_unknown_clear", {"name"},
                      [](std::string name) { return issue_unknown_clear(name); });
  // A task because it awaits the wallet; the arguments are moved in by value so the coroutine owns
  // them after it suspends.
  table.task("issue_unknown_check", {"name", "kind", "probe"},
             [](std::string name, std::string kind, std::optional<std::string> probe) {
               return issue_unknown_check(std::move(name), std::move(kind), std::move(probe));
             });
}

}  // namespace issue_unknown
