/*
 * Reads and rewrites the node's settings as lines of text, and works out how large the database
 * cache should be. Readers and writers share the same small parsers: text is split into lines,
 * trimmed, then matched against the managed keys. conf_write, dbcache_boost and dbcache_restore go
 * through conf_update, which holds one lock from reading the file to replacing it and lets a
 * callback choose the change; plain reading takes no lock. The advice part combines the current
 * cache value with a memory reading, and the tables near the end supply the settings card's texts
 * and presets.
 */
#include "node/conf.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "host/resources.h"
#include "host/setup.h"
#include "shell/lib.h"

namespace conf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "vezav.conf";
constexpr std::string_view kWriteFailed = "쓰지 못했습니다: ";
// Rewriting a file we cannot read as text would throw away the owner's other lines.
constexpr std::string_view kNotText =
    "vezav.conf 에 글자로 읽을 수 없는 부분이 있어 바꾸지 않았습니다. 파일을 직접 살펴봐 주세요.";

// The whole read-modify-write of one conf_write at a time: two writers must not
// share "vezav.conf.tmp" nor lose each other's lines.
std::mutex g_write_lock;

fs::path conf_path() {
  return paths::vezav_dir() / kFile;
}

// Swaps only the last extension, so "vezav.conf" with ".conf.bak" becomes "vezav.conf.bak", while
// passing ".bak" would give "vezav.bak".
fs::path with_extension(fs::path p, std::string_view extension) {
  p.replace_extension(extension);
  return p;
}

// The byte length of the Unicode white-space character `s` starts with, or 0.
// `s` is valid UTF-8, so a lead byte never matches inside another character.
std::size_t space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                  // U+2000..200A, 2028, 2029, 202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000, the ideographic space
  return 0;
}

// Strips white space from both ends without copying: the result points into `s` and lives no
// longer than the text behind it.
std::string_view trim(std::string_view s) {
  while (const auto n = space_length(s))
    s.remove_prefix(n);
  for (bool more = true; more && !s.empty();) {
    more = false;
    // The end has no lead byte to look at, so the last one, two and three bytes are tried in turn,
    // and a match must cover the whole tail. For text ending in U+3000 (E3 80 80) the tails "80"
    // and "80 80" match nothing and the three-byte tail does. After a removal the search starts
    // again, until a pass finds nothing.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_length(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return s;
}

// The lines of the text: split at LF, a CR right before the LF dropped; a final
// line without LF counts, the nothing after a final LF does not.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", an empty line and "b", so blank lines
  // between settings survive a rewrite. The views point into `text`.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      out.push_back(line);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Exact and case-sensitive: "Prune" or "regtest.prune" is not managed, so a write keeps such a
// line and conf_read lists it among the others.
bool is_managed(std::string_view key) {
  return std::find(kManagedKeys.begin(), kManagedKeys.end(), key) != kManagedKeys.end();
}

// The key of a trimmed line that sets one ("key = value"), or nothing.
std::optional<std::string_view> key_of(std::string_view trimmed) {
  // Splits at the first '='. Both "prune=5" and "prune = 5" give "prune", while "=5" gives an
  // empty key rather than nothing.
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(trimmed.substr(0, eq));
}

// A plain signed decimal: an optional sign, at least one digit, nothing else and
// no overflow; anything else reads as 0.
std::int64_t int_value(std::string_view v) {
  // from_chars takes a minus but no plus, so the sign is removed and only a minus put back. "+7"
  // reads as 7 and "-12" as -12; "1.5", "- 3" and a lone "-" read as 0.
  std::string digits;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    if (v.front() == '-') digits = "-";
    v.remove_prefix(1);
  }
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  digits += v;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Only digits and a possible minus are left by now, so a failure means the number does not fit:
  // 9223372036854775808 becomes 0, not a clamped maximum.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return out;
}

// A JSON integer that fits 64 signed bits, else 0 (fractions, booleans, texts...).
std::int64_t json_int(const Json& v) {
  // Tested first because nlohmann's is_number_integer() is also true for unsigned numbers, and
  // reading one above the signed maximum as signed would change its value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

// The file as UTF-8 text, or nothing (missing, unreadable or not UTF-8).
std::optional<std::string> read_text(const fs::path& path) {
  auto r = atomic_file::read(path);
  if (!r || !text::utf8_valid(*r)) return std::nullopt;
  return std::move(*r);
}

// Compares the whole trimmed line, not a parsed pair, so "assetindex = 1" with inner spaces does
// not count, nor does a commented line. One matching line is enough, even when another line sets
// the key to 0.
bool wants(std::string_view key) {
  const auto content = read_text(conf_path());
  if (!content) return false;
  const std::string on = std::string(key) + "=1";
  const std::string on_word = std::string(key) + "=true";
  for (const auto raw : lines_of(*content)) {
    const auto line = trim(raw);
    if (line == on || line == on_word) return true;
  }
  return false;
}

// The managed value a trimmed line sets, if it sets one.
std::optional<std::pair<std::string_view, std::int64_t>> managed_line(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  const auto key = key_of(line);
  if (!key || !is_managed(*key)) return std::nullopt;
  // key_of succeeded, so an '=' exists and find cannot return npos. "prune=5=6" is a managed line
  // whose value "5=6" reads as 0.
  return std::pair{*key, int_value(trim(line.substr(line.find('=') + 1)))};
}

// The managed values of a text, in the order of first appearance; a repeated
// key keeps its first place and takes the later value.
Json values_in(std::string_view content) {
  Json values = Json::object();
  for (const auto raw : lines_of(content)) {
    if (const auto set = managed_line(trim(raw))) values[std::string(set->first)] = set->second;
  }
  return values;
}

}  // namespace

bool holds_secret(std::string_view key) {
  const std::string lower = text::ascii_lower(key);
  // Matched anywhere in the lowered key, so the test errs towards hiding: an unrelated key such as
  // "author" is masked as well.
  for (const std::string_view part : {"pass", "auth", "mnemonic", "secret"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

Json conf_read() {
  const auto path = conf_path();
  // One read serves both the values and the other lines, so the two describe the same moment. A
  // file that is not UTF-8 reads as empty text here, while "exists" below still answers true.
  const std::string content = read_text(path).value_or("");
  Json values = values_in(content);
  Json others = Json::array();
  for (const auto raw : lines_of(content)) {
    const auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto key = key_of(line);
    if (managed_line(line)) continue;
    if (key && holds_secret(*key)) {
      others.push_back(std::string(*key) + "=" + std::string(kMasked));
      continue;
    }
    others.push_back(std::string(line));
  }
  std::error_code ec;
  Json out = Json::object();
  out["path"] = text::utf8_lossy(path.string());
  out["exists"] = fs::exists(path, ec);
  out["values"] = std::move(values);
  out["others"] = std::move(others);
  return out;
}

Result<Json> conf_update(const Change& change) {
  // Held while `change` runs, and std::mutex is not recursive, so a callback must not reach
  // conf_update or conf_write.
  std::lock_guard guard(g_write_lock);
  const auto path = conf_path();
  const auto backup = with_extension(path, ".conf.bak");
  const auto tmp = with_extension(path, ".conf.tmp");

  std::string old;
  bool exists = false;
  // Three outcomes: readable text becomes the base of the new file, a missing file counts as
  // empty, and another failure stops here. Treating a read error as empty would drop the owner's
  // lines from the rewritten file.
  if (auto r = atomic_file::read(path)) {
    if (!text::utf8_valid(*r)) return fail(std::string(kNotText));
    old = std::move(*r);
    exists = true;
  } else if (r.error() != std::errc::no_such_file_or_directory) {
    return fail(std::string(kWriteFailed) + r.error().message());
  }

  Json values = values_in(old);
  auto patch = change(values);
  if (!patch) return fail(std::move(patch.error()));
  bool changed = false;
  if (patch->is_object()) {
    for (const auto& [key, value] : patch->items()) {
      if (!is_managed(key)) continue;
      // Naming a managed key counts as a change even when it repeats the present value or drops a
      // key that has no line, so the file is rewritten in those cases too.
      changed = true;
      if (value.is_null()) {
        values.erase(key);
      } else {
        values[key] = value;
      }
    }
  }
  if (!changed) {
    Json out = Json::object();
    out["wrote"] = Json::array();
    out["backup"] = text::utf8_lossy(backup.string());
    out["needs_restart"] = false;
    return out;
  }

  // Taken before the rewrite and replacing the previous backup, so a successful copy holds the
  // file as it was just before this change.
  if (exists) {
    std::error_code ignored;  // a missing backup must not stop the owner's change
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ignored);
  }

  // All lines of managed keys are left out, duplicates included, and come back below as one line
  // per key. From "dbcache=300", "rpcuser=a", "dbcache=600" and a patch of prune 5000 the result
  // is "rpcuser=a", "prune=5000", "dbcache=600". "# prune=5" has the key "# prune", so comments
  // stay, and kept lines are copied untrimmed.
  std::vector<std::string> lines;
  for (const auto raw : lines_of(old)) {
    const auto key = key_of(trim(raw));
    if (key && is_managed(*key)) continue;
    lines.emplace_back(raw);
  }

  Json wrote = Json::array();
  const Json given = values.is_object() ? values : Json::object();
  for (const auto key : kManagedKeys) {
    const auto it = given.find(std::string(key));
    if (it == given.end() || it->is_null()) continue;
    // A patch may carry any JSON value, so it is reduced to an integer here: the text "5" or the
    // fraction 5.5 is written as 0, and "wrote" reports that 0.
    const std::int64_t value = json_int(*it);
    lines.push_back(std::string(key) + "=" + std::to_string(value));
    wrote.push_back(Json{{"key", std::string(key)}, {"value", value}});
  }
  // Only blank lines at the very end are cut, which matters when no managed line follows them.
  while (!lines.empty() && trim(lines.back()).empty())
    lines.pop_back();

  std::string content;
  for (const auto& line : lines) {
    content += line;
    content += '\n';
  }
  if (lines.empty()) content = "\n";

  // The file may carry the node's RPC password, hence 0600.
  if (auto done = atomic_file::write_via(path, tmp, content); !done) {
    return fail(std::string(kWriteFailed) + done.error().message());
  }
  Json out = Json::object();
  out["wrote"] = std::move(wrote);
  out["backup"] = text::utf8_lossy(backup.string());
  out["needs_restart"] = true;
  return out;
}

Result<Json> conf_write(const Json& values) {
  // The whole set: every managed key it leaves out loses its line.
  Json patch = Json::object();
  // The patch names all eight keys, with null for the missing ones. Given {"dbcache": 600}, the
  // other seven lines go; given something other than an object, all eight go.
  const Json given = values.is_object() ? values : Json::object();
  for (const auto key : kManagedKeys) {
    const auto it = given.find(std::string(key));
    patch[std::string(key)] = it == given.end() ? Json(nullptr) : *it;
  }
  return conf_update([&patch](const Json&) -> Result<Json> { return patch; });
}

bool wants_assetindex() {
  return wants("assetindex");
}

bool wants_addressindex() {
  return wants("addressindex");
}

// ---------------------------------------------------------------------------
// Database cache advice

namespace {

// In MB unless the name says Gb. The lower bound of 512 belongs to the estimate from total memory;
// a suggestion from free memory has kUsualDbcache as its floor instead.
constexpr std::int64_t kUpperCache = 4096;
constexpr std::int64_t kLowerEstimate = 512;
constexpr std::uint64_t kReserveGb = 4;
constexpr std::int64_t kPerGb = 512;
constexpr std::uint64_t kAssumedGb = 8;
constexpr std::int64_t kMargin = 512;
constexpr std::int64_t kBoostFallback = 2048;

struct Probes {
  std::mutex lock;
  MemoryProbe total_gb;
  MemoryProbe free_mb;
};

Probes& probes() {
  static Probes p;
  return p;
}

std::optional<std::uint64_t> read_total_gb() {
  MemoryProbe probe;
  {
    std::lock_guard guard(probes().lock);
    // Copied under the lock and called after its release, so a slow probe holds nobody up and a
    // probe may itself set new probes.
    probe = probes().total_gb;
  }
  return probe ? probe() : setup::memory_gb();
}

std::optional<std::uint64_t> read_free_mb() {
  MemoryProbe probe;
  {
    std::lock_guard guard(probes().lock);
    probe = probes().free_mb;
  }
  return probe ? probe() : resources::free_memory_mb();
}

// Free memory read on the blocking pool; a job that throws counts as unread.
rt::Task<std::optional<std::uint64_t>> measure_free_mb() {
  auto job = []() -> std::optional<std::uint64_t> {
    // Turning an exception into "nothing" leads the advice to the estimate from total memory
    // instead of ending the whole request.
    try {
      return read_free_mb();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  co_return co_await rt::blocking(std::move(job));
}

Json values_of(const Json& conf_view) {
  const auto it = conf_view.find("values");
  return it != conf_view.end() && it->is_object() ? *it : Json::object();
}

}  // namespace

std::int64_t dbcache_now(const Json& conf_view) {
  const Json values = values_of(conf_view);
  const auto it = values.find("dbcache");
  if (it == values.end()) return kUsualDbcache;
  // Where json_int turns an unusable number into 0, this falls back to 450, because the result is
  // compared and shown as the value in force. A negative integer passes through unchanged.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return kUsualDbcache;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return kUsualDbcache;
}

Json dbcache_advice(std::optional<std::uint64_t> memory_gb, std::int64_t now,
                    std::optional<std::uint64_t> free_mb) {
  const std::uint64_t total = memory_gb.value_or(kAssumedGb);
  std::int64_t suggest = 0;
  std::string why;
  if (free_mb) {
    // A quarter of the free memory, held between 450 and 4096: 6000 MB free gives 1500, 1000 gives
    // 250 and so 450, 20000 gives 5000 and so 4096. Capping before the cast also keeps a huge
    // reading within the signed range.
    const std::uint64_t quarter = std::min<std::uint64_t>(*free_mb / 4, kUpperCache);
    suggest = std::max<std::int64_t>(static_cast<std::int64_t>(quarter), kUsualDbcache);
    why = "이 컴퓨터 빈 메모리가 약 " + std::to_string(*free_mb) + "MB 라서 " + std::to_string(suggest) +
          "MB 로 맞췄습니다. 다 따라잡은 뒤에는 되돌리는 편이 좋습니다 — 계산대 메모리를 노드가 계속 물고 "
          "있으면 주문 화면이 느려집니다.";
  } else {
    // Capped before multiplying: 8 spare GB already reach the upper bound.
    const std::uint64_t spare = std::min<std::uint64_t>(total > kReserveGb ? total - kReserveGb : 0, 8);
    // Total memory less 4 GB, at 512 MB per remaining GB: 8 GB gives 4 * 512 = 2048, 4 GB or less
    // gives the floor of 512, and 12 GB or more gives 4096. The total is compared with the reserve
    // before subtracting because an unsigned difference would wrap.
    suggest = std::clamp(static_cast<std::int64_t>(spare) * kPerGb, kLowerEstimate, kUpperCache);
    why = "빈 메모리를 못 읽어서, 이 컴퓨터 전체 메모리(" + std::to_string(total) + "GB)를 기준으로 " +
          std::to_string(suggest) + "MB 로 맞췄습니다.";
  }
  // Either direction needs a gap of more than 512 MB. With a suggestion of 1500, values from 988
  // to 2012 are left alone; with 450 the lower edge is -62, so nothing from 0 to 962 asks for a
  // change.
  const bool lower = now > suggest + kMargin;
  // suggest > now + margin, written so that a huge `now` cannot overflow.
  const bool higher = now < suggest - kMargin;

  Json out = Json::object();
  out["memory_gb"] = total;
  out["measured"] = memory_gb.has_value();
  out["free_mb"] = free_mb ? Json(*free_mb) : Json(nullptr);
  out["now"] = now;
  out["suggest"] = suggest;
  out["lower"] = lower;
  out["worth_it"] = higher || lower;
  out["why"] = why;
  return out;
}

rt::Task<Json> dbcache_suggest() {
  const auto total = read_total_gb();
  const std::int64_t now = dbcache_now(conf_read());
  const auto free = co_await measure_free_mb();
  co_return dbcache_advice(total, now, free);
}

rt::Task<Result<Json>> dbcache_boost() {
  const Json advice = co_await dbcache_suggest();
  const auto s = advice.find("suggest");
  // The suggestion is written whether or not "worth_it" says a change pays; the fallback covers an
  // advice without an integer "suggest".
  const std::int64_t value = s != advice.end() && s->is_number_integer() ? s->get<std::int64_t>() : kBoostFallback;
  // Only dbcache changes: the indexes, prune, server and upnp keep their lines.
  auto written = conf_update([value](const Json&) -> Result<Json> { return Json{{"dbcache", value}}; });
  if (!written) co_return fail(std::move(written.error()));
  Json out = Json::object();
  out["set"] = value;
  out["mb"] = value;
  out["free_mb"] = advice.contains("free_mb") ? advice.at("free_mb") : Json(nullptr);
  out["note"] = std::string(kBoostNote);
  co_return out;
}

rt::Task<Result<Json>> dbcache_restore() {
  // Decided on the values read under the file's lock, so a change made in
  // between is neither lost nor undone on an outdated reading.
  std::int64_t current = kUsualDbcache;
  auto written = conf_update([&current](const Json& values) -> Result<Json> {
    current = dbcache_now(Json{{"values", values}});
    // An empty patch makes conf_update write nothing. `current` is already set, and the code below
    // uses it to tell this case from a real restore: 2048 yields from 2048 and now 450, while 300
    // is left and reported as it is.
    if (current <= kUsualDbcache) return Json::object();
    return Json{{"dbcache", kUsualDbcache}};
  });
  if (!written) co_return fail(std::move(written.error()));
  Json out = Json::object();
  if (current <= kUsualDbcache) {
    out["changed"] = false;
    out["now"] = current;
    co_return out;
  }
  out["changed"] = true;
  out["from"] = current;
  out["now"] = kUsualDbcache;
  out["note"] = std::string(kRestoreNote);
  co_return out;
}

void set_memory_probes_for_tests(MemoryProbe total_gb, MemoryProbe free_mb) {
  std::lock_guard guard(probes().lock);
  probes().total_gb = std::move(total_gb);
  probes().free_mb = std::move(free_mb);
}

// ---------------------------------------------------------------------------
// The settings card's explanations and presets.

namespace {

// Rows are filled by position, so inserting or reordering a field means changing every entry of
// kOptions to match.
struct Option {
  const char* key;
  const char* label;
  const char* unit;
  const char* type;
  int recommended;
  const char* what;
  const char* cost;
  const char* warn;
  bool danger;
};

constexpr Option kOptions[] = {
    {"prune", "블록 정리", "MB", "number", 5000, "오래된 블록 파일을 지워 디스크를 줄입니다. 잔액과 자산은 그대로입니다.",
     "45 GB → 약 5 GB",
     "한 번 켜면 되돌릴 수 없습니다. 끄려면 공개 장부를 처음부터 다시 받아야 합니다(몇 시간). 그리고 이 상태에서는 "
     "12단어로 지갑을 되살려도 옛 거래를 찾지 못합니다 — 지금 지갑은 그대로 쓰지만, 나중에 백업으로 복구할 때는 전부 "
     "보관 상태로 맞춰야 합니다. 또 이 컴퓨터로는 ElectrumX 같은 공개 인프라를 영영 돌릴 수 없게 됩니다(전부 보관 + "
     "txindex가 필요한데, 둘은 같이 못 씁니다).",
     true},
    {"dbcache", "메모리 사용", "MB", "number", 2048,
     "노드가 쓰는 메모리. 🔴 장부를 처음부터 훑는 동안에는 이 값이 속도를 가장 크게 가릅니다 — 적으면 디스크를 계속 "
     "두드리고, 넉넉하면 메모리에 담아 두고 한 번에 씁니다.",
     "따라잡는 동안 2000~8000 · 다 따라잡으면 450 으로 되돌리세요(계산대 메모리를 노드가 물고 있으면 주문 화면이 "
     "느려집니다)",
     "", false},
    {"maxconnections", "연결 수", "개", "number", 16, "다른 노드와 몇 개까지 연결할지. 줄이면 인터넷과 CPU를 덜 씁니다.",
     "기본 125 · 저사양 16", "너무 낮추면(8 미만) 새 블록을 늦게 받습니다.", false},
    {"maxmempool", "대기 거래 보관", "MB", "number", 100, "아직 블록에 안 들어간 거래를 얼마나 들고 있을지.",
     "기본 300 · 저사양 100", "", false},
    {"assetindex", "자산 전체 색인", "", "switch", 1,
     "주소별로 어떤 자산을 갖고 있는지 조회할 수 있게 됩니다. 출입 확인이 공개 장부에서 직접 됩니다.",
     "디스크가 조금 늘고, 켤 때 재색인에 몇 시간 걸립니다",
     "켜고 다시 시작하면 노드가 처음부터 다시 훑습니다 — 34GB 라 몇 시간 걸리고, 그동안 손님 주문 확인이 멈춥니다. "
     "밤에 켜세요.",
     true},
    {"addressindex", "이 노드로 지갑도 열기", "", "switch", 1,
     "손님이 이 가게에서 우리 서버 없이 잔액을 봅니다. 켜면 이 서버 자체가 지갑 서버가 됩니다.",
     "색인 디스크가 늘고, 이미 다 받아 놓은 노드에서 켜면 재색인에 몇 시간 걸립니다",
     "처음 설치하는 컴퓨터라면 대가가 없습니다 — 동기화하면서 같이 쌓입니다. 이미 다 받아 놓았다면 영업이 끝난 뒤에 "
     "켜세요.",
     true},
    {"upnp", "바깥 접속 자동으로 열기", "", "switch", 1,
     "공유기가 이 기능(UPnP)을 지원하면 노드가 TCP 8767 포트를 스스로 열어, 다른 노드가 이 컴퓨터에 접속할 수 있게 "
     "합니다. 노드 현황 사이트에 이 노드가 잡히려면 필요합니다.",
     "인터넷 사용량이 조금 늘 수 있습니다",
     "잔액·송금에는 필요 없습니다. 지갑 열쇠와 송금 권한은 열리지 않습니다. 공유기가 UPnP 를 막았거나 통신사 공유 IP "
     "이면 열리지 않습니다. 켠 뒤 노드를 다시 시작해야 적용되고, 현황 사이트에는 하루쯤 뒤에 잡힙니다.",
     false},
    {"server", "이 앱과 연결", "", "switch", 1, "이 프로그램이 노드와 말할 수 있게 합니다.", "",
     "끄면 이 앱이 아무것도 못 합니다. 켜 두세요.", true},
};

Json preset(const char* id, const char* name, const char* why, Json values, const char* note) {
  Json p = Json::object();
  p["id"] = id;
  p["name"] = name;
  p["why"] = why;
  p["values"] = std::move(values);
  p["note"] = note;
  return p;
}

}  // namespace

Json conf_options() {
  Json all = Json::array();
  for (const Option& o : kOptions) {
    Json r = Json::object();
    r["key"] = o.key;
    r["label"] = o.label;
    r["unit"] = o.unit;
    r["type"] = o.type;
    r["recommended"] = o.recommended;
    r["off"] = 0;
    r["what"] = o.what;
    r["cost"] = o.cost;
    // Only the asset index is flagged: the address index costs a reindex only
    // on a node that already holds the chain, and its texts say so.
    if (std::string_view(o.key) == "assetindex") r["needs_reindex"] = true;
    r["warn"] = o.warn;
    r["danger"] = o.danger;
    all.push_back(std::move(r));
  }
  return all;
}

Json conf_templates() {
  // A key absent from a preset matters, because conf_write removes the line of a key it is not
  // given: saving just the "normal" values over a file with prune=5000 drops that line.
  Json lowspec = Json::object();
  lowspec["prune"] = 5000;
  lowspec["dbcache"] = 300;
  lowspec["maxconnections"] = 16;
  lowspec["maxmempool"] = 100;
  lowspec["server"] = 1;
  Json normal = Json::object();
  normal["dbcache"] = 450;
  normal["maxconnections"] = 40;
  normal["server"] = 1;
  Json shop = Json::object();
  shop["dbcache"] = 600;
  shop["maxconnections"] = 40;
  shop["assetindex"] = 1;
  shop["addressindex"] = 1;
  shop["server"] = 1;

  Json all = Json::array();
  all.push_back(preset("lowspec", "오래된 컴퓨터", "사무실에 굴러다니던 PC, 노트북. 디스크와 메모리를 아낍니다.",
                       std::move(lowspec), "디스크 45 GB → 5 GB. 되돌리려면 공개 장부를 다시 받아야 합니다."));
  all.push_back(preset("normal", "보통", "요즘 컴퓨터. 디스크가 넉넉하면 이쪽이 빠릅니다.", std::move(normal),
                       "블록을 전부 보관합니다(약 45 GB)."));
  all.push_back(preset("shop", "가게용", "출입 확인을 공개 장부에서 직접 하고 싶을 때. 재색인이 필요합니다.",
                       std::move(shop),
                       "처음 설치하는 컴퓨터면 그냥 켜집니다 — 동기화하면서 색인이 같이 쌓입니다(소스로 확인: 새 DB 는 "
                       "설정값을 그대로 씁니다). 이미 다 받아 놓은 컴퓨터라면 한 번 몇 시간 다시 훑으니 밤에 켜세요."));
  return all;
}

void register_commands(lib::Table& table) {
  table.sync("conf_options", {}, [] { return conf_options(); });
  table.sync("conf_templates", {}, [] { return conf_templates(); });
  table.sync("conf_read", {}, [] { return conf_read(); });
  // The write flushes the file to disk: off the window thread.
  table.sync_blocking("conf_write", {"values"}, [](Json values) { return conf_write(values); });
  table.task("dbcache_suggest", {}, [] { return dbcache_suggest(); });
  table.task("dbcache_boost", {}, [] { return dbcache_boost(); });
  table.task("dbcache_restore", {}, [] { return dbcache_restore(); });
}

}  // namespace conf
