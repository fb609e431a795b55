/*
 * Keeps the creation history, one JSON file of entries and remembered fingerprints, and the
 * printouts and photo folders that belong to its entries. A change takes LOCK, loads and checks
 * the file, edits it in memory and replaces the file through write_private; a refusal before the
 * save leaves the disk as it was. An entry starts as "started", becomes "sending" before a send,
 * and ends as "brand-sent", "done" or "sent-unknown"; while an entry is "sending" or
 * "sent-unknown", create_history_begin refuses a new one. Files tied to an entry are removed only
 * after the history without it, or without its personal fields, has been saved. tidy runs in the
 * background and clears old personal fields, cut-off sends and leftover files.
 */
#include "assets/create_history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include <openssl/rand.h>

#include "assets/cert_files.h"
#include "assets/create.h"
#include "assets/member_privacy.h"
#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace create_history {

// Guards the history file across a whole load, edit and save, so two writers cannot lose each
// other's change. The mutex is not recursive: load, save, unresolved_in and settle_interrupted
// leave locking to their caller, while the mark functions, with_store and the entry commands take
// it themselves and must not be called with it held.
std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

// Reads and replacements of the history file go through this slot, which use_file_ops can swap.
// Directory scans, unlinks and the rename in create_history_restart go to the system directly.
file_ops::Slot g_ops;

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kPrintPrefix = "certificate-";
// Splits the name of an unfinished printout from its 16 hex digits. The history's own temporary
// file carries the same word, but tidy finds that one by its full prefix.
constexpr std::string_view kPending = ".pending-";
constexpr std::int64_t kMonthSeconds = 2'678'400;  // a month counts 31 days
constexpr std::int64_t kDefaultRetention = 12 * kMonthSeconds;
// Ten minutes in which a new file or folder is left alone, because an unfinished printout may
// still be being written and a photo folder may belong to an entry begun after tidy took its list
// of ids.
constexpr std::int64_t kGraceSeconds = 600;
// Seven days, after which a finished printout goes even if its entry is still in the history.
constexpr std::int64_t kPrintoutAge = 604'800;

fs::path history_path() {
  return paths::app_file(std::string(kFileName));
}

// Both letter cases pass, but ids are later compared byte for byte, so an id in another case is
// valid and still not found.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_hex);
}

bool is_text(const Json& o, const char* key, std::string_view value) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

std::string text_or_empty(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Decodes one scalar value of well-formed UTF-8 at `i`, advancing it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // Read as unsigned, since a plain char may be negative for bytes from 0x80 up and would then
  // fall into the one-byte case.
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte tells how many continuation bytes follow. For EA B0 80, 0xEA gives two; the low
  // four bits are 0x0A, then 0x2B0 after B0 and 0xAC00 after 80.
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  ++i;
  // The size check keeps a sequence cut off at the end of the text from reading past it.
  for (; extra > 0 && i < s.size(); --extra, ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();)
    out.push_back(next_scalar(s, i));
  return out;
}

// The text without Unicode white space at both ends, and its length in scalars.
std::pair<std::string, std::size_t> trim_unicode(std::string_view s) {
  // Byte offset of each scalar, kept beside the scalars so that trimming can count characters and
  // still cut at byte positions.
  std::vector<std::size_t> starts;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    chars.push_back(next_scalar(s, i));
  }
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_white_space(chars[first]))
    ++first;
  while (last > first && is_white_space(chars[last - 1]))
    --last;
  // Empty or all-white text ends here, so starts[first] below has an element to read.
  if (first == last) return {std::string(), 0};
  const std::size_t from = starts[first];
  // When nothing was trimmed at the end, last equals the number of scalars and has no start, so
  // the cut runs to the end of the text. For " ab " first is 1 and last is 3, which gives bytes 1
  // to 3 and length 2.
  const std::size_t to = last < starts.size() ? starts[last] : s.size();
  return {std::string(s.substr(from, to - from)), last - first};
}

// Covers the ranges below 0x20 and from 0x7F to 0x9F. Only a line feed can be allowed; a tab or
// carriage return is refused in either mode.
bool is_control(char32_t c, bool newline_allowed) {
  if (newline_allowed && c == 0x0A) return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

struct Lstat {
  bool ok = false;
  struct stat st {};
};

// Looks at the name itself and does not follow a symbolic link, so the deleting code judges a link
// as a link and not as its target.
Lstat lstat_of(const fs::path& p) {
  Lstat out;
  out.ok = ::lstat(p.c_str(), &out.st) == 0;
  return out;
}

// A symbolic link to a folder answers false, which keeps the cleaning scans from being led into
// another directory.
bool real_folder(const fs::path& p) {
  const auto s = lstat_of(p);
  return s.ok && S_ISDIR(s.st.st_mode);
}

// A failing clock returns -1, which becomes 0, so ages are never computed from a negative time.
std::int64_t system_now() {
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

// Whether a modification time lies at least `age` seconds before the system clock.
bool older_than(const struct stat& st, std::int64_t age) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) <= system_now() - age;
}

// The pointer leads into the given store and holds only while its entries are not changed or
// moved. The store must have passed load, which ensures that "entries" is an array.
Json* find_entry(Json& store, const std::string& id) {
  for (auto& entry : store["entries"])
    if (entry.is_object() && is_text(entry, "id", id)) return &entry;
  return nullptr;
}

Json name_list(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& n : names)
    out.push_back(n);
  return out;
}

// What is stored with an open send: the step, the names it would create and the time of the mark.
// Both mark_sending and mark_unknown write a new one, so the time restarts when a send turns out
// unknown.
Json unknown_record(const std::string& step, const std::vector<std::string>& names) {
  Json record = Json::object();
  record["step"] = step;
  record["names"] = name_list(names);
  record["at"] = now();
  return record;
}

// The frame of every mark: id check, lock, load, first entry of the id, change, save.
Result<void> mark(const std::string& id, const std::function<Result<void>(Json& entry)>& change) {
  // Checked before the lock and the read, so a malformed id costs no file access.
  if (!valid_id(id)) return fail(std::string(kBadId));
  std::lock_guard hold(LOCK);
  auto store = load();
  if (!store) return fail(store.error());
  Json* entry = find_entry(*store, id);
  if (entry == nullptr) return fail(std::string(kNotFound));
  // A refusing change returns before the save, so whatever it did to the entry stays in memory and
  // is lost.
  if (auto changed = change(*entry); !changed) return changed;
  return save(*store);
}

std::string pending_text(const Json& entry) {
  return std::string(kPendingMarker) + "보냈는지 아직 모르는 만들기가 있어요(" +
         text_or_empty(entry, "title") +
         "). 기록될 때까지 기다린 뒤 「다시 확인」을 눌러 주세요 — 새로 만들면 같은 것을 두 번 태울 수 "
         "있어요.";
}

std::string count_text(std::int64_t limit) {
  return "1부터 " + std::to_string(limit) + "까지 적어 주세요.";
}

std::string too_many_text() {
  return "받는 사람은 한 번에 " + std::to_string(50) + "명까지예요.";
}

// A field cleaned into `out` under `key` when it is not empty.
Result<void> keep_line(const Json& in, Json& out, const char* key, std::size_t max, std::string_view label) {
  const auto it = in.find(key);
  // A missing key is passed as a null pointer, which clean_line treats like null or blank text.
  // The key is then left out of `out` altogether, and create_history_details reads that absence as
  // "remove it".
  auto cleaned = clean_line(it == in.end() ? nullptr : &*it, max, label);
  if (!cleaned) return fail(cleaned.error());
  if (*cleaned) out[key] = **cleaned;
  return {};
}

std::optional<std::int64_t> entry_time(const Json& entry, const char* key) {
  return jsonnum::member_i64(entry, key);
}

// Errors are dropped on purpose: a folder that could not be removed is still there for the next
// tidy. A symbolic link inside is removed itself, not what it points to.
void remove_tree_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove_all(p, ignored);
}

// Entries that are no objects or have no text id are passed over, because load checks only the
// outer shape of the file.
std::set<std::string> ids_of(const Json& store) {
  std::set<std::string> ids;
  for (const auto& e : store["entries"])
    if (e.is_object() && e.contains("id") && e["id"].is_string()) ids.insert(e["id"].get<std::string>());
  return ids;
}

// How long a finished entry keeps its personal fields. Without a policy file, or with one that
// cannot be read, 12 months of 31 days apply, which is 32,140,800 seconds.
std::int64_t retention_seconds() {
  if (!lstat_of(paths::app_file(std::string(member_privacy::kFileName))).ok) return kDefaultRetention;
  const auto policy = member_privacy::member_privacy_get();
  if (!policy) return kDefaultRetention;
  return static_cast<std::int64_t>(policy->retention_months) * kMonthSeconds;
}

// The keys tidy removes from an old finished entry. Title, brand, names and transaction id are not
// among them, so the entry still tells what was created.
constexpr const char* kPersonalFields[] = {"recipients", "rows",        "issuer",
                                           "signer",     "description", "file_name"};

}  // namespace

// ---------------------------------------------------------------------------
// Store

Json empty() {
  // The smallest store that load accepts; all three keys must be there.
  Json store = Json::object();
  store["version"] = 1;
  store["fingerprints"] = Json::array();
  store["entries"] = Json::array();
  return store;
}

Result<Json> load() {
  std::string bytes;
  // Only a missing file counts as an empty history. Other read errors must fail, since treating
  // them as empty would let the next save overwrite the real entries.
  if (const int r = g_ops.get().read(history_path(), &bytes); r != 0) {
    if (r == -ENOENT) return empty();
    return fail(std::string(kReadFailed));
  }
  // Parsing without exceptions gives a discarded value for broken JSON, which is no object and so
  // ends as kCorrupt. create_history_restart acts on exactly that error, so it must stay distinct
  // from kReadFailed.
  Json store = Json::parse(bytes, nullptr, false);
  if (!store.is_object()) return fail(std::string(kCorrupt));
  const auto version = store.find("version");
  const auto entries = store.find("entries");
  const auto prints = store.find("fingerprints");
  // 1.0 written as a float is not the integer 1.
  if (version == store.end() || !version->is_number_integer() || *version != 1)
    return fail(std::string(kCorrupt));
  if (entries == store.end() || !entries->is_array()) return fail(std::string(kCorrupt));
  if (prints == store.end() || !prints->is_array()) return fail(std::string(kCorrupt));
  // Single entries are not checked here, which is why code walking them tests for objects and
  // value types first.
  return store;
}

Result<void> save(const Json& store) {
  std::string bytes;
  // dump throws on text that is not valid UTF-8; this turns it into a write failure before the
  // file is touched.
  try {
    bytes = store.dump(2);
  } catch (const std::exception&) {
    return fail(std::string(kWriteFailed));
  }
  return write_private(history_path(), bytes);
}

// Runs the change between load and save under one hold of the lock and passes its answer on only
// once the save has worked. The change must not call anything that takes LOCK again, or it would
// deadlock.
Result<Json> with_store(const std::function<Result<Json>(Json& store)>& change) {
  std::lock_guard hold(LOCK);
  auto store = load();
  if (!store) return fail(store.error());
  auto answer = change(*store);
  if (!answer) return answer;
  if (auto saved = save(*store); !saved) return fail(saved.error());
  return answer;
}

Result<Json> create_history_get(const std::string& id) {
  if (!valid_id(id)) return fail(std::string(kBadId));
  std::lock_guard hold(LOCK);
  auto store = load();
  if (!store) return fail(store.error());
  const Json* entry = find_entry(*store, id);
  if (entry == nullptr) return fail(std::string(kNotFound));
  // Returns a copy, since the loaded store ends with this call.
  return *entry;
}

// Replaces the file by writing a temporary one beside it and renaming it over the target, with
// access for the owner only. Any failure on the way gives the one answer kWriteFailed.
Result<void> write_private(const fs::path& path, std::string_view bytes) {
  const auto failed = [] { return fail(std::string(kWriteFailed)); };
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return failed();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return failed();
    // Access bits for group or others are taken from the folder too, also when it existed before.
    // The chmod is skipped when none are set.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return failed();
  }
  std::uint64_t random = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) return failed();
  // Sixteen hex digits and the closing zero byte.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  fs::path temp = path;
  // The extension is replaced, not extended: create_history.json becomes create_history.pending-
  // and 16 digits. Pass 4 of tidy matches exactly this form, so the two must change together.
  temp.replace_extension(std::string("pending-") + digits);
  // The folder is flushed after the rename too: without it a power cut can
  // bring back the entry as it was before a send and invite a second burn.
  auto replaced = file_ops::replace(g_ops.get(), path, temp, bytes, 0600, file_ops::Create::exclusive);
  if (!replaced) return failed();
  return {};
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

std::int64_t now() {
  return system_now();
}

std::string new_id() {
  // Sixteen random bytes become 32 hex characters, the length valid_id asks for. Without random
  // bytes it throws rather than returning a weaker id.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes");
  return hex::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Since only hex digits pass, a valid id holds no slash or dot and can stand as one part of a file
// or folder name.
bool valid_id(std::string_view id) {
  return id.size() == 32 && all_hex(id);
}

// Tests the shape only, 46 base58 characters beginning with "Qm"; nothing is decoded.
bool is_cid_v0(std::string_view text) {
  if (text.size() != 46 || !text.starts_with("Qm")) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kBase58.find(c) != std::string_view::npos; });
}

bool valid_ymd(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // A character that is no digit gives -1, which then fails the range checks below, so no separate
  // error path is needed.
  const auto number = [&](std::size_t from, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4);
  const int m = number(5, 2);
  const int d = number(8, 2);
  return y >= 2000 && y <= 2200 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// Three outcomes: a failure whose text begins with the label, no value for an absent, null or
// blank field, or the trimmed text. The limit counts Unicode scalars and not bytes, so 80 Hangul
// syllables fit a limit of 80 although they take 240 bytes.
Result<std::optional<std::string>> clean_line(const Json* value, std::size_t max, std::string_view label) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(std::string(label) + "을(를) 확인해 주세요.");
  const auto& raw = value->get_ref<const std::string&>();
  // Runs before trimming, so a line break or tab at the end is refused and not silently cut off.
  for (const char32_t c : scalars(raw))
    if (is_control(c, false)) return fail(std::string(label) + "에는 줄바꿈이나 제어 문자를 넣을 수 없어요.");
  auto [trimmed, length] = trim_unicode(raw);
  if (length == 0) return std::optional<std::string>{};
  if (length > max)
    return fail(std::string(label) + "은(는) " + std::to_string(max) + "자까지 적을 수 있어요.");
  return std::optional<std::string>{std::move(trimmed)};
}

// Removes a key by moving the last one into its place. With the keys a, b, c, d in that order,
// removing b writes a, d, c. An absent key or a value that is no object is left alone.
void remove_key(Json& object, std::string_view key) {
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it == object.end()) return;
  const std::string gone(key);
  // The last key has nothing to be replaced with, so a plain erase is enough.
  if (std::next(it) == object.end()) {
    object.erase(gone);
    return;
  }
  // Rebuilt so the last key lands in the removed key's place.
  const auto last = std::prev(object.end());
  // Values are moved out of the old object, so it must not be read again before the rebuilt one
  // takes its place.
  Json rebuilt = Json::object();
  for (auto i = object.begin(); i != last; ++i) {
    if (i.key() == gone)
      rebuilt[last.key()] = std::move(last.value());
    else
      rebuilt[i.key()] = std::move(i.value());
  }
  object = std::move(rebuilt);
}

// ---------------------------------------------------------------------------
// Printouts

std::optional<Printout> printout_name(std::string_view name) {
  // Twelve characters of prefix and 32 of id, 44 in all; a name must be longer, as each accepted
  // form has a tail after the id.
  const std::size_t head = kPrintPrefix.size() + 32;
  if (name.size() <= head || !name.starts_with(kPrintPrefix)) return std::nullopt;
  const std::string_view id = name.substr(kPrintPrefix.size(), 32);
  if (!all_hex(id)) return std::nullopt;
  std::string_view tail = name.substr(head);
  // Sheet numbers run from 1 to 999 without leading zeros, so 7 has one spelling and 07 is
  // refused.
  const auto sheet_number = [](std::string_view n) {
    if (n.empty() || n.size() > 3 || n[0] == '0') return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto plain_part = [&](std::string_view p) {
    return p.empty() || p == "-all" || p == "-list" || (p.starts_with("-") && sheet_number(p.substr(1)));
  };
  // Once the pending marker appears, the name is either a well-formed temporary or no printout at
  // all. For the tail "-7.pending-" and 16 hex digits, the part before the marker is "-7" and
  // passes plain_part.
  if (const auto at = tail.rfind(kPending); at != std::string_view::npos) {
    const std::string_view digits = tail.substr(at + kPending.size());
    if (digits.size() == 16 && all_hex(digits) && plain_part(tail.substr(0, at)))
      return Printout{std::string(id), true};
    return std::nullopt;
  }
  if (tail == ".html" || tail == "-all.html" || tail == "-list.csv" || tail == "-list.xlsx")
    return Printout{std::string(id), false};
  // Six characters are taken off: the leading "-" and the five of ".html". "-12.html" has eight,
  // which leaves "12". Both tests before it ensure at least six characters, so the subtraction
  // cannot wrap.
  if (tail.starts_with("-") && tail.ends_with(".html") && sheet_number(tail.substr(1, tail.size() - 6)))
    return Printout{std::string(id), false};
  return std::nullopt;
}

// Takes the part of the name after the id and recognises the "-all" and "-list" forms, finished or
// temporary. remove_prints deletes these whichever entry's id they carry.
bool shared_tail(std::string_view rest) {
  if (rest == "-all.html" || rest == "-list.csv" || rest == "-list.xlsx") return true;
  for (const std::string_view p : {std::string_view("-all"), std::string_view("-list")}) {
    if (!rest.starts_with(p) || !rest.substr(p.size()).starts_with(kPending)) continue;
    const std::string_view digits = rest.substr(p.size() + kPending.size());
    if (digits.size() == 16 && all_hex(digits)) return true;
  }
  return false;
}

void remove_prints(const std::string& id) {
  const fs::path dir = paths::app_file("printouts");
  // A missing folder or a link in its place means there is nothing to remove.
  if (!real_folder(dir)) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = text::utf8_lossy(it->path().filename().native());
    const auto print = printout_name(name);
    // Files that do not have a printout's name are never touched, whatever else lies in the
    // folder.
    if (!print) continue;
    const auto st = lstat_of(it->path());
    if (!st.ok || !S_ISREG(st.st.st_mode)) continue;
    // The substr is in range because printout_name accepts only names longer than prefix and id
    // together.
    if (print->id == id || shared_tail(std::string_view(name).substr(kPrintPrefix.size() + 32)))
      (void)::unlink(it->path().c_str());
  }
}

void forget_photos(const std::string& id) {
  cert_assets::forget_photos(id);
}

// ---------------------------------------------------------------------------
// Fingerprints

std::set<std::string> fingerprint_set() {
  std::set<std::string> out;
  std::lock_guard hold(LOCK);
  const auto store = load();
  // A history that cannot be read gives an empty set here and no error.
  if (!store) return out;
  for (const auto& p : (*store)["fingerprints"])
    if (p.is_string()) out.insert(p.get<std::string>());
  return out;
}

Result<void> remember_fingerprint(const std::string& fingerprint) {
  if (!is_cid_v0(fingerprint)) return fail(std::string(kBadFingerprint));
  std::lock_guard hold(LOCK);
  auto store = load();
  if (!store) return fail(store.error());
  Json& list = (*store)["fingerprints"];
  // A known fingerprint keeps its place in the list, so remembering it again does not make it
  // newer.
  if (std::find(list.begin(), list.end(), Json(fingerprint)) == list.end()) {
    list.push_back(fingerprint);
    // New ones are added at the end, so the surplus is cut from the front, where the oldest are.
    if (list.size() > kMaxFingerprints)
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxFingerprints));
  }
  return save(*store);
}

// Searches the raw bytes for anything of a fingerprint's shape, without needing valid JSON. It
// therefore also finds those stored in entries, not just the list, and returns each once in order
// of appearance.
std::vector<std::string> salvage_fingerprints(std::string_view bytes) {
  const std::string text = text::utf8_lossy(bytes);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // The search goes on two characters after each hit, not 46, so a false "Qm" cannot hide a real
  // one starting inside its range.
  for (std::size_t at = text.find("Qm"); at != std::string::npos && out.size() < kMaxFingerprints;
       at = text.find("Qm", at + 2)) {
    // Later hits have even less text behind them, so the search can end here.
    if (at + 46 > text.size()) break;
    std::string candidate = text.substr(at, 46);
    if (is_cid_v0(candidate) && seen.insert(candidate).second) out.push_back(std::move(candidate));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Send states

Result<void> mark_sending(const std::string& id, const std::string& step,
                          const std::vector<std::string>& names) {
  return mark(id, [&](Json& entry) -> Result<void> {
    const auto status = entry.find("status");
    // An entry without a text status counts as "started", so it can still be sent.
    const std::string s =
        status != entry.end() && status->is_string() ? status->get<std::string>() : "started";
    // This refusal is what prevents a second send of the same entry. "brand-sent" is let through,
    // because the step after the brand is sent from the same entry.
    if (s == "done" || s == "sent-unknown" || s == "sending") return fail(std::string(kAlreadySent));
    // Remembered so that restore_before_send can go back to "brand-sent" and not lose the fact
    // that the brand was already sent.
    entry["prev_status"] = s;
    entry["status"] = "sending";
    entry["unknown"] = unknown_record(step, names);
    return {};
  });
}

// Leaves prev_status as mark_sending set it, so the entry can still be rolled back if the send
// proves not to have happened.
Result<void> mark_unknown(const std::string& id, const std::string& step,
                          const std::vector<std::string>& names) {
  return mark(id, [&](Json& entry) -> Result<void> {
    entry["status"] = "sent-unknown";
    entry["unknown"] = unknown_record(step, names);
    return {};
  });
}

Result<void> mark_not_sent(const std::string& id) {
  return mark(id, [](Json& entry) -> Result<void> {
    restore_before_send(entry);
    return {};
  });
}

Result<void> mark_brand_sent(const std::string& id, const std::string& txid) {
  return mark(id, [&](Json& entry) -> Result<void> {
    // This status is neither done nor unresolved, so mark_sending accepts the entry again for its
    // next step.
    entry["status"] = "brand-sent";
    entry["brand_txid"] = txid;
    remove_key(entry, "prev_status");
    remove_key(entry, "interrupted");
    return {};
  });
}

Result<void> mark_done(const std::string& id, const std::vector<std::string>& names,
                       const std::string& txid) {
  return mark(id, [&](Json& entry) -> Result<void> {
    entry["status"] = "done";
    entry["names"] = name_list(names);
    entry["txid"] = txid;
    // create_history_list sorts by this time, and tidy counts the retention period from it.
    entry["done_at"] = now();
    remove_key(entry, "prev_status");
    remove_key(entry, "interrupted");
    return {};
  });
}

std::optional<std::string> unknown_pending_error() {
  std::lock_guard hold(LOCK);
  const auto store = load();
  // A history that cannot be read answers with its error instead of "nothing open", because an
  // open send could be hidden in it.
  if (!store) return store.error();
  if (const auto open = unresolved_in(*store)) return pending_text(*open);
  return std::nullopt;
}

// "sending" counts like "sent-unknown": until an outcome mark is saved, nothing shows whether the
// send went out.
bool is_unresolved(const Json& entry) {
  return entry.is_object() &&
         (is_text(entry, "status", "sent-unknown") || is_text(entry, "status", "sending"));
}

std::optional<Json> unresolved_in(const Json& store) {
  if (!store.is_object()) return std::nullopt;
  const auto entries = store.find("entries");
  if (entries == store.end() || !entries->is_array()) return std::nullopt;
  // The first open entry is returned as a copy, so it can be used after the store or the lock is
  // gone.
  for (const auto& entry : *entries)
    if (is_unresolved(entry)) return entry;
  return std::nullopt;
}

bool settle_interrupted(Json& store) {
  // While a step runs, its "sending" entry is current and not cut off, so nothing is changed.
  if (create::ISSUING.load()) return false;
  bool changed = false;
  if (!store.is_object() || !store.contains("entries") || !store["entries"].is_array()) return false;
  for (auto& entry : store["entries"]) {
    if (!entry.is_object() || !is_text(entry, "status", "sending")) continue;
    // Only the store in memory changes; the caller saves it when the answer is true. The names and
    // prev_status stay, since settling the send later depends on them.
    entry["status"] = "sent-unknown";
    entry["interrupted"] = true;
    changed = true;
  }
  return changed;
}

void restore_before_send(Json& entry) {
  // Read before prev_status is removed below. Any other or missing earlier state becomes
  // "started".
  const bool back_to_brand = is_text(entry, "prev_status", "brand-sent");
  entry["status"] = back_to_brand ? "brand-sent" : "started";
  remove_key(entry, "unknown");
  remove_key(entry, "prev_status");
  remove_key(entry, "interrupted");
}

// ---------------------------------------------------------------------------
// Entry commands

Result<Json> clean_details(const Json& details, std::string_view kind) {
  static const Json kNone = Json::object();
  // Details that are no object count as an empty one, so null gives the defaults instead of an
  // error.
  const Json& in = details.is_object() ? details : kNone;
  const bool certificate = kind == "certificate";
  Json out = Json::object();

  const auto tmpl = in.find("template");
  std::string chosen = "course";
  if (tmpl != in.end() && tmpl->is_string() && !tmpl->get_ref<const std::string&>().empty()) {
    chosen = tmpl->get<std::string>();
    // An unknown template is refused for every kind, although only a certificate keeps the value.
    if (chosen != "proof" && chosen != "course" && chosen != "thanks") return fail(std::string(kBadTemplate));
  }
  if (certificate) out["template"] = chosen;

  Json recipients = Json::array();
  // A key set to null counts as absent, so details can clear the rows.
  if (const auto r = in.find("recipients"); r != in.end() && !r->is_null()) {
    if (!r->is_array()) return fail(std::string(kBadRecipients));
    if (r->size() > 50) return fail(too_many_text());
    for (const auto& name : *r) {
      auto cleaned = clean_line(&name, 60, "받는 사람 이름");
      if (!cleaned) return fail(cleaned.error());
      // A blank name in the middle stays as an empty text, so later names keep their position.
      recipients.push_back(cleaned->value_or(""));
    }
    // Blanks at the end are dropped: "A", "", "B", "", "" becomes "A", "", "B". The number left is
    // what the callers compare with their limit.
    while (!recipients.empty() && recipients.back().get_ref<const std::string&>().empty())
      recipients.erase(recipients.size() - 1);
  }
  // Written for every kind but a ticket, even as an empty list. Its presence is what
  // create_history_details tests before checking the number of recipients.
  if (kind != "ticket") out["recipients"] = std::move(recipients);

  if (const auto d = in.find("issued_on");
      d != in.end() && d->is_string() && !d->get_ref<const std::string&>().empty()) {
    // A missing, empty or non-text date is simply left out; a text that is not a date of the
    // accepted form fails the whole call.
    if (!valid_ymd(d->get_ref<const std::string&>())) return fail(std::string(kBadIssuedOn));
    out["issued_on"] = *d;
  }
  if (auto ok = keep_line(in, out, "issuer", 80, "발급자 이름"); !ok) return fail(ok.error());
  if (auto ok = keep_line(in, out, "signer", 60, "서명 이름"); !ok) return fail(ok.error());
  if (auto ok = keep_line(in, out, "display_title", 80, "제목"); !ok) return fail(ok.error());

  if (const auto d = in.find("description"); d != in.end() && !d->is_null()) {
    if (!d->is_string()) return fail("설명을(를) 확인해 주세요.");
    const auto& raw = d->get_ref<const std::string&>();
    // The description is the one field that may hold line feeds, so it is cleaned here and not
    // through keep_line.
    for (const char32_t c : scalars(raw))
      if (is_control(c, true)) return fail("설명에는 제어 문자를 넣을 수 없어요.");
    auto [trimmed, length] = trim_unicode(raw);
    if (length > 400) return fail("설명은(는) 400자까지 적을 수 있어요.");
    if (length > 0) out["description"] = trimmed;
  }
  if (auto ok = keep_line(in, out, "file_name", 200, "파일 이름"); !ok) return fail(ok.error());
  if (const auto l = in.find("lang"); l != in.end() && l->is_string()) {
    const auto& lang = l->get_ref<const std::string&>();
    // Another language code is ignored without an error, and the key stays absent.
    if (lang == "ko" || lang == "en" || lang == "ja" || lang == "zh") out["lang"] = lang;
  }

  if (certificate) {
    if (const auto p = in.find("photo_slot"); p != in.end() && p->is_boolean()) out["photo_slot"] = *p;
    if (const auto r = in.find("rows"); r != in.end() && !r->is_null()) {
      if (!r->is_array()) return fail(std::string(kBadRows));
      if (r->size() > 50) return fail(too_many_text());
      Json rows = Json::array();
      // Tells whether at least one row holds something; if all are blank, "rows" is left out.
      bool any = false;
      std::size_t number = 0;
      for (const auto& row : *r) {
        // Counted from 1, for the row number in the date message.
        ++number;
        const Json& fields = row.is_object() ? row : kNone;
        Json kept = Json::object();
        if (auto ok = keep_line(fields, kept, "course", 80, "과정"); !ok) return fail(ok.error());
        if (auto ok = keep_line(fields, kept, "grade", 30, "등급"); !ok) return fail(ok.error());
        if (auto ok = keep_line(fields, kept, "number", 40, "번호"); !ok) return fail(ok.error());
        if (auto ok = keep_line(fields, kept, "note", 120, "비고"); !ok) return fail(ok.error());
        if (const auto d = fields.find("date");
            d != fields.end() && d->is_string() && !d->get_ref<const std::string&>().empty()) {
          if (!valid_ymd(d->get_ref<const std::string&>()))
            return fail(std::to_string(number) + "번째 줄 발급일을 확인해 주세요.");
          kept["date"] = *d;
        }
        any = any || !kept.empty();
        // A row without content is kept as an empty object, so the rows after it do not move up.
        rows.push_back(std::move(kept));
      }
      if (any) out["rows"] = std::move(rows);
    }
  }
  return out;
}

Result<std::string> create_history_begin(const Json& entry) {
  static const Json kNone = Json::object();
  const Json& in = entry.is_object() ? entry : kNone;
  const auto field = [&](const char* key) -> const Json* {
    const auto it = in.find(key);
    return it == in.end() ? nullptr : &*it;
  };

  const Json* kind_value = field("kind");
  const std::string kind = kind_value && kind_value->is_string() ? kind_value->get<std::string>() : "";
  if (kind != "work" && kind != "ticket" && kind != "certificate") return fail(std::string(kBadKind));

  auto title = clean_line(field("title"), 80, "제목");
  if (!title) return fail(title.error());
  // clean_line gives no value for a missing or blank title, and an entry needs one.
  if (!*title) return fail(std::string(kNoTitle));

  const Json* brand_value = field("brand");
  const std::string brand = brand_value && brand_value->is_string() ? brand_value->get<std::string>() : "";
  // The brand as the create step would register it; only the verdict counts.
  if (!create::plan_call("brand", brand, {}, 0, std::nullopt, std::nullopt))
    return fail(std::string(kBadBrand));

  // A missing count or one that is no integer stays 0 and fails the range check. An integer as_i64
  // cannot return becomes the largest int64 and fails at the other end.
  std::int64_t count = 0;
  if (const Json* c = field("count"); c && c->is_number_integer())
    count = jsonnum::as_i64(*c).value_or(std::numeric_limits<std::int64_t>::max());
  const std::int64_t limit = kind == "ticket" ? 1'000'000 : 50;
  if (count < 1 || count > limit) return fail(count_text(limit));

  // Without a fingerprint the entry stores an explicit null, so the key is there either way.
  Json fingerprint = nullptr;
  if (const Json* f = field("fingerprint");
      f && f->is_string() && !f->get_ref<const std::string&>().empty()) {
    if (!is_cid_v0(f->get_ref<const std::string&>())) return fail(std::string(kBadFingerprint));
    fingerprint = *f;
  }

  const Json* details_value = field("details");
  auto details = clean_details(details_value ? *details_value : Json(nullptr), kind);
  if (!details) return fail(details.error());
  // A certificate may name fewer people than it has units but not more: with a count of 3, four
  // names are refused.
  if (kind == "certificate" && (*details)["recipients"].size() > static_cast<std::size_t>(count))
    return fail(std::string(kTooManyRecipients));

  const std::string id = new_id();
  const std::int64_t at = now();
  Json fresh = Json::object();
  fresh["id"] = id;
  fresh["status"] = "started";
  fresh["at"] = at;
  fresh["kind"] = kind;
  fresh["title"] = **title;
  fresh["brand"] = brand;
  fresh["count"] = count;
  fresh["fingerprint"] = fingerprint;
  fresh["names"] = Json::array();
  // clean_details writes none of the keys set above, so this copy cannot overwrite the id, status
  // or count.
  for (auto it = details->begin(); it != details->end(); ++it)
    fresh[it.key()] = it.value();

  // Filled inside the change but used only after the save. If the save fails, the dropped entries
  // are still in the file and keep their printouts and photos.
  std::vector<std::string> dropped;
  auto saved = with_store([&](Json& store) -> Result<Json> {
    // Checked under the same lock as the insertion, so no send can become open in between.
    if (const auto open = unresolved_in(store)) return fail(pending_text(*open));
    Json& entries = store["entries"];
    Json kept = Json::array();
    std::vector<std::string> stale;
    for (auto& e : entries) {
      // An entry without a time counts as made at 0 and is therefore old.
      const bool old = at - entry_time(e, "at").value_or(0) >= kStaleSeconds;
      // Only entries that are neither done nor open age out here, such as "started" or
      // "brand-sent"; finished ones leave only through the size limit below.
      if (!is_text(e, "status", "done") && !is_unresolved(e) && old) {
        if (e.is_object() && e.contains("id") && e["id"].is_string())
          stale.push_back(e["id"].get<std::string>());
        continue;
      }
      kept.push_back(std::move(e));
    }
    kept.push_back(fresh);
    if (kept.size() > kMaxEntries) {
      // New entries go to the end, so the front holds the oldest. Finished entries can fall out
      // here, but no open one can, since the check at the top found none.
      const std::size_t surplus = kept.size() - kMaxEntries;
      for (std::size_t i = 0; i < surplus; ++i)
        if (kept[i].is_object() && kept[i].contains("id") && kept[i]["id"].is_string())
          stale.push_back(kept[i]["id"].get<std::string>());
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(surplus));
    }
    entries = std::move(kept);
    dropped = std::move(stale);
    // The value is not used, but a successful answer is what makes with_store save.
    return Json(nullptr);
  });
  if (!saved) return fail(saved.error());
  for (const auto& gone : dropped) {
    remove_prints(gone);
    forget_photos(gone);
  }
  return id;
}

Result<Json> create_history_details(const std::string& id, const Json& details) {
  if (!valid_id(id)) return fail(std::string(kBadId));
  std::lock_guard hold(LOCK);
  auto store = load();
  if (!store) return fail(store.error());
  Json* entry = find_entry(*store, id);
  if (entry == nullptr) return fail(std::string(kNotFound));
  // The kind comes from the stored entry and not from the caller, so the rules for certificates
  // and tickets cannot be switched by the details.
  auto cleaned = clean_details(details, text_or_empty(*entry, "kind"));
  if (!cleaned) return fail(cleaned.error());
  if (cleaned->contains("recipients")) {
    std::size_t n = 0;
    const auto names = entry->find("names");
    // Names recorded after the send decide how many units there are; before that the planned count
    // does.
    if (names != entry->end() && names->is_array() && !names->empty()) {
      n = names->size();
    } else if (const auto count = jsonnum::member_i64(*entry, "count"); count && *count > 0) {
      n = static_cast<std::size_t>(*count);
    }
    // At least one recipient is allowed, even when neither names nor count gives a number.
    if ((*cleaned)["recipients"].size() > std::max<std::size_t>(1, n))
      return fail(std::string(kTooManyRecipients));
  }
  // Makes the entry match the cleaned details for one key: a value left out or blank removes the
  // stored one. The text fields are thus replaced as a whole, and a caller must send those it
  // wants to keep.
  const auto put = [&](const char* key) {
    if (cleaned->contains(key))
      (*entry)[key] = (*cleaned)[key];
    else
      remove_key(*entry, key);
  };
  for (const char* key :
       {"template", "recipients", "issued_on", "issuer", "signer", "display_title", "description"})
    put(key);
  // Unlike the keys above, a missing or unknown language leaves the stored one as it is.
  if (cleaned->contains("lang")) (*entry)["lang"] = (*cleaned)["lang"];
  // Rows and photo_slot change only when the caller names them. Rows sent as null are dropped by
  // clean_details and so removed here, while leaving the key out keeps them.
  const bool given = details.is_object();
  for (const char* key : {"rows", "photo_slot"})
    if (given && details.contains(key)) put(key);
  // Copied after the changes but returned only once the save has worked.
  Json answer = *entry;
  if (auto saved = save(*store); !saved) return fail(saved.error());
  return answer;
}

Result<Json> create_history_list() {
  Json entries;
  {
    // The lock covers only the read; sorting works on entries moved out of the local store.
    std::lock_guard hold(LOCK);
    auto store = load();
    if (!store) return fail(store.error());
    entries = std::move((*store)["entries"]);
  }
  std::vector<Json> sorted;
  for (auto& e : entries)
    sorted.push_back(std::move(e));
  // Unfinished entries have no done_at and count as 0, so they follow the finished ones, which
  // come newest first. The stable sort keeps file order among equals.
  const auto done_at = [](const Json& e) { return e.is_object() ? entry_time(e, "done_at").value_or(0) : 0; };
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const Json& a, const Json& b) { return done_at(a) > done_at(b); });
  Json out = Json::array();
  for (auto& e : sorted)
    out.push_back(std::move(e));
  return out;
}

Result<void> create_history_forget(const std::string& id) {
  if (!valid_id(id)) return fail(std::string(kBadId));
  {
    std::lock_guard hold(LOCK);
    auto store = load();
    if (!store) return fail(store.error());
    Json& entries = (*store)["entries"];
    Json kept = Json::array();
    for (auto& e : entries) {
      const bool match = e.is_object() && is_text(e, "id", id);
      // Forgetting an open send would lose the only note that it may have gone out. The return
      // comes before the save, so the entries already moved out are unharmed on disk.
      if (match && is_unresolved(e)) return fail(std::string(kForgetOpen));
      if (!match) kept.push_back(std::move(e));
    }
    entries = std::move(kept);
    if (auto saved = save(*store); !saved) return saved;
  }
  // Reached also when no entry had the id, so leftover files of an entry already gone are still
  // removed.
  remove_prints(id);
  forget_photos(id);
  return {};
}

Result<Json> create_history_restart() {
  std::lock_guard hold(LOCK);
  const auto store = load();
  // A history that loads is never replaced, and one that merely cannot be read is not either; only
  // content found corrupt may be set aside.
  if (store) return fail(std::string(kHealthy));
  if (store.error() != kCorrupt) return fail(store.error());
  std::string bytes;
  // The raw bytes are read before the file is moved, because the fingerprints are salvaged from
  // them afterwards.
  if (g_ops.get().read(history_path(), &bytes) != 0) return fail(std::string(kReadFailed));
  const std::string kept = "create_history.corrupt-" + std::to_string(now()) + ".json";
  const fs::path aside = paths::app_file(kept);
  // Never over an earlier kept file: that one may be the only copy left.
  if (!atomic_file::rename_no_replace(history_path(), aside)) return fail(std::string(kMoveFailed));
  (void)::chmod(aside.c_str(), 0600);
  // Entries start empty; only the fingerprints are carried over. save is called directly because
  // this function already holds the lock.
  Json fresh = empty();
  const auto salvaged = salvage_fingerprints(bytes);
  for (const auto& f : salvaged)
    fresh["fingerprints"].push_back(f);
  if (auto saved = save(fresh); !saved) return fail(saved.error());
  Json answer = Json::object();
  answer["kept"] = kept;
  answer["fingerprints"] = salvaged.size();
  return answer;
}

Json create_fingerprints() {
  Json out = Json::array();
  // Taken from a set, so the answer is in byte order without duplicates.
  for (const auto& fingerprint : fingerprint_set())
    out.push_back(fingerprint);
  return out;
}

// ---------------------------------------------------------------------------
// Tidy

void tidy(std::int64_t now_unix) {
  const fs::path app = paths::app_dir();
  // The given time decides only about the retention period in pass 1; file ages in the later
  // passes are measured against the system clock.
  const std::int64_t retention = retention_seconds();

  // Pass 1: personal fields of entries finished longer ago than the period.
  std::vector<std::string> cleared;
  // Stays false when the history cannot be loaded or saved, and then no printouts or photos are
  // removed.
  bool saved = false;
  {
    std::lock_guard hold(LOCK);
    if (auto store = load()) {
      for (auto& entry : (*store)["entries"]) {
        // The stamp personal_cleared_at marks an entry as handled, so later runs skip it and do
        // not remove its files again.
        if (!entry.is_object() || !is_text(entry, "status", "done") || entry.contains("personal_cleared_at"))
          continue;
        // The period runs from the end of the creation, or from its beginning when no end is
        // recorded. With the default period, a base of 1,000,000 is cleared from 33,140,800 on.
        const auto base =
            entry_time(entry, "done_at") ? entry_time(entry, "done_at") : entry_time(entry, "at");
        if (!base || *base <= 0) continue;
        // B + R <= now, written so that neither side can overflow.
        if (now_unix < std::numeric_limits<std::int64_t>::min() + retention || *base > now_unix - retention)
          continue;
        for (const char* key : kPersonalFields)
          remove_key(entry, key);
        entry["personal_cleared_at"] = now_unix;
        if (entry.contains("id") && entry["id"].is_string())
          cleared.push_back(entry["id"].get<std::string>());
      }
      saved = static_cast<bool>(save(*store));
    }
  }
  // Files follow only after the cleared entries are on disk. After a failed save the stamp is
  // missing, so the next run tries the same entries again.
  if (saved) {
    for (const auto& id : cleared) {
      remove_prints(id);
      forget_photos(id);
    }
  }

  // Pass 2: sends cut off by a stopped program.
  {
    std::lock_guard hold(LOCK);
    if (auto store = load(); store && settle_interrupted(*store)) (void)save(*store);
  }

  // Pass 3: photo folders of entries that left the history.
  const fs::path photos = app / "create-photos";
  if (real_folder(photos)) {
    // Stays without a value when the history cannot be read, and the pass is then skipped; an
    // empty set in its place would make every photo folder look abandoned.
    std::optional<std::set<std::string>> ids;
    {
      std::lock_guard hold(LOCK);
      if (auto store = load()) ids = ids_of(*store);
    }
    if (ids) {
      std::error_code ec;
      fs::directory_iterator it(photos, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const std::string name = text::utf8_lossy(it->path().filename().native());
        const auto st = lstat_of(it->path());
        // Only real folders named like an id are considered, so anything else in this directory is
        // left alone.
        if (!st.ok || !valid_id(name) || !S_ISDIR(st.st.st_mode) || ids->contains(name)) continue;
        if (older_than(st.st, kGraceSeconds)) remove_tree_quietly(it->path());
      }
    }
  }

  // Pass 4: history writes that never finished. Only this lock's holders
  // write the history, so while it is held such a file is a leftover.
  {
    std::lock_guard hold(LOCK);
    constexpr std::string_view prefix = "create_history.pending-";
    std::error_code ec;
    fs::directory_iterator it(app, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The length is checked first, so the part after the prefix is exactly the 16 digits
      // write_private adds.
      if (name.size() != prefix.size() + 16 || !name.starts_with(prefix) ||
          !all_hex(name.substr(prefix.size())))
        continue;
      const auto st = lstat_of(it->path());
      if (st.ok && S_ISREG(st.st.st_mode)) (void)::unlink(it->path().c_str());
    }
  }

  // Pass 5: printouts.
  const fs::path prints = app / "printouts";
  if (real_folder(prints)) {
    // Without a readable history, the age rules below still apply and only the test for missing
    // entries is left out.
    std::optional<std::set<std::string>> ids;
    {
      std::lock_guard hold(LOCK);
      if (auto store = load()) ids = ids_of(*store);
    }
    std::error_code ec;
    fs::directory_iterator it(prints, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = text::utf8_lossy(it->path().filename().native());
      const auto print = printout_name(name);
      if (!print) continue;
      const auto st = lstat_of(it->path());
      if (!st.ok || !S_ISREG(st.st.st_mode)) continue;
      // Three cases: a temporary goes after ten minutes, a finished printout after seven days, and
      // one whose entry has left the history after ten minutes.
      bool remove = false;
      if (print->temporary)
        remove = older_than(st.st, kGraceSeconds);
      else
        remove = older_than(st.st, kPrintoutAge) ||
                 (ids && !ids->contains(print->id) && older_than(st.st, kGraceSeconds));
      if (remove) (void)::unlink(it->path().c_str());
    }
  }
}

rt::Task<void> keep_tidy(std::chrono::milliseconds every, std::function<std::int64_t()> clock,
                         std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Capturing by reference works because clock is a parameter held by the coroutine, which waits
    // for the run to finish before going on.
    auto run = [&clock] { tidy(clock()); };
    co_await rt::blocking(std::move(run));
    // Asked again after the run, so a stop that came during it does not wait for another interval.
    if (stop.stop_requested()) break;
    co_await rt::sleep(every);
  }
}

void start_tidy_task() {
  // The first tidy runs at once, as keep_tidy sleeps only after a run.
  rt::spawn(keep_tidy(kTidyEvery, [] { return now(); }));
}

// ---------------------------------------------------------------------------
// Commands
//
// Each reads and rewrites the whole file with its flushes, up to a few
// megabytes at the limits: never on the window's thread.

void register_fingerprint_commands(lib::Table& table) {
  table.sync_blocking("create_fingerprints", {}, []() -> Result<Json> { return create_fingerprints(); });
}

void register_commands(lib::Table& table) {
  table.sync_blocking("create_history_begin", {"entry"}, [](Json entry) -> Result<Json> {
    auto id = create_history_begin(entry);
    if (!id) return fail(id.error());
    return Json(*id);
  });
  table.sync_blocking("create_history_details", {"id", "details"},
                      [](std::string id, std::optional<Json> details) {
                        // Missing details become null, which clean_details reads as an empty
                        // object; rows and photo_slot then stay as they are.
                        return create_history_details(id, details.value_or(Json(nullptr)));
                      });
  table.sync_blocking("create_history_get", {"id"}, [](std::string id) { return create_history_get(id); });
  table.sync_blocking("create_history_list", {}, [] { return create_history_list(); });
  table.sync_blocking("create_history_forget", {"id"}, [](std::string id) -> Result<Json> {
    if (auto gone = create_history_forget(id); !gone) return fail(gone.error());
    // A successful removal has nothing to report, so the command answers null.
    return Json(nullptr);
  });
  table.sync_blocking("create_history_restart", {}, [] { return create_history_restart(); });
  register_fingerprint_commands(table);
}

}  // namespace create_history
