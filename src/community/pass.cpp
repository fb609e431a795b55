/*
 * Keeps the book of member passes on disk and carries out the searches, changes and redactions
 * made on it. The book is one JSON document; a check-in on a big book appends a line to a visits
 * journal instead, and a generation number named by both files ties the journal to its book. Reads
 * go through a cache that is compared with the files first. A change takes STORE_LOCK, loads the
 * merged book, edits that copy and saves it whole, which turns the previous book into the backup
 * and starts a fresh journal. Names, phones and extra fields pass a policy and consent check
 * before member_save stores them.
 */
#include "community/pass.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/file_stamp.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "community/door.h"
#include "community/json_store.h"
#include "community/pass_visits.h"
#include "community/ticket.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace pass {

// Held from loading the book until its save, so that two changes cannot overwrite each other.
// save() and load_for_change() do not take it: their caller holds it. record_visit and fold_visits
// take it themselves, so calling them with it held would deadlock. It is taken before g_book_lock,
// not after.
std::mutex STORE_LOCK;

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using member_privacy::has_control;
using member_privacy::trimmed;

// The file operations in use, exchangeable through use_file_ops. The hard link and the chmod in
// stage_backup call the system directly and do not pass through here.
file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

// 26 characters, without B, I, O, S, Z and 0, 1, 2, 5, 8. member_number picks by position modulo
// the length, so reordering, adding or removing a character changes the numbers derived from
// existing seeds.
constexpr std::string_view kAlphabet = "ACDEFGHJKLMNPQRTUVWXY34679";
// Start value and multiplier of the hash in member_number. Another value in either gives other
// codes for the same seeds.
constexpr std::uint64_t kFnvStart = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ULL;

fs::path dir() {
  return paths::app_dir();
}

// Empty for a missing key, a value that is no string or a pass that is no object, so an entry
// edited by hand does not throw.
std::string text_of(const Json& pass, const char* key) {
  if (!pass.is_object()) return {};
  auto it = pass.find(key);
  return it != pass.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing number reads as 0, which the callers take as "not set": no expiry date, not frozen.
std::int64_t int_of(const Json& pass, const char* key) {
  return jsonnum::member_i64(pass, key).value_or(0);
}

bool is_redacted(const Json& pass) {
  return jsonnum::member_true(pass, "redacted");
}

// Compares in place, without copying the string, because lookups run it over the passes one by
// one.
bool has_asset(const Json& pass, const std::string& asset) {
  if (!pass.is_object()) return false;
  auto it = pass.find("asset");
  return it != pass.end() && it->is_string() && it->get_ref<const std::string&>() == asset;
}

// The first match in book order. The pointer goes into the book itself: adding or erasing a pass,
// or moving the book into save(), makes it unusable.
Json* find_pass(Json& book, const std::string& asset) {
  for (Json& p : book)
    if (has_asset(p, asset)) return &p;
  return nullptr;
}

std::vector<std::string> string_groups(const Json& pass) {
  std::vector<std::string> out;
  if (!pass.is_object()) return out;
  auto it = pass.find("groups");
  if (it == pass.end() || !it->is_array()) return out;
  for (const Json& g : *it)
    if (g.is_string()) out.push_back(g.get<std::string>());
  return out;
}

Json array_of_names(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const auto& n : names)
    out.push_back(n);
  return out;
}

// {"passes": passes} as dump(2) prints it, without copying the passes into
// a document first (a busy book holds hundreds of thousands of values). A
// book that a journal extends names its generation first.
std::string document(const Json& passes, std::size_t size_hint = 0, std::int64_t generation = 0) {
  // The hint is the length of the previous text, with a sixteenth and 4096 bytes on top for
  // growth: 16,000,000 bytes reserve 17,004,096.
  std::string out;
  // Grown by doubling, a big book's text would be copied over and over.
  if (size_hint > 0) out.reserve(size_hint + size_hint / 16 + 4096);
  out += "{\n  ";
  if (generation > 0) out += "\"generation\": " + std::to_string(generation) + ",\n  ";
  out += "\"passes\": ";
  // This is the JSON library's internal serializer, not its public interface, so a library update
  // can break it. With the replace handler, invalid UTF-8 becomes a replacement character instead
  // of an exception in the middle of a save.
  nlohmann::detail::serializer<Json> printer(nlohmann::detail::output_adapter<char>(out), ' ',
                                             Json::error_handler_t::replace);
  // Pretty-printed in steps of 2, starting at indent 2 because the list sits one level inside the
  // document written by hand around it.
  printer.dump(passes, true, false, 2, 2);
  out += "\n}";
  return out;
}

struct Parsed {
  Json passes;
  std::int64_t generation = 0;
};

// The passes and generation of a book's text, or nothing when it is not a book.
std::optional<Parsed> book_of(const std::string& text) {
  // Without exceptions, broken text parses to a discarded value, which is no object and so answers
  // nothing.
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("passes");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  Parsed out;
  // A missing or negative generation becomes 0, the value for a book that no journal extends.
  out.generation = std::max<std::int64_t>(0, jsonnum::member_i64(doc, "generation").value_or(0));
  out.passes = std::move(*it);
  return out;
}

// A journal line longer than this is no visit of ours; a journal bigger
// than this is refused whole (a fold keeps it far below).
constexpr std::size_t kLineMax = 4096;
// 64 MiB. Above it look_journal reports EFBIG: changes are then refused, while reads show the book
// without the journal's visits.
constexpr std::int64_t kJournalMax = std::int64_t{64} << 20;

// Guards g_policy only. policy_now hands out a copy, so this lock is not held during file work.
std::mutex g_policy_lock;
JournalPolicy g_policy;
// True from the moment a fold is posted until it starts, so a burst of visits over the limit posts
// one fold and not one per visit.
std::atomic<bool> g_fold_waiting{false};

JournalPolicy policy_now() {
  std::lock_guard hold(g_policy_lock);
  return g_policy;
}

// The book as this process last read or wrote it, so that a search or a
// check-in does not read and parse the whole file again. Every use looks at
// the file and its journal first (file_stamp): one changed by anybody else, a
// restore from a backup or the owner's hand, is read again. Readers get the
// parsed book and the journal's visits as immutable snapshots, consistent
// whatever a change does meanwhile; a change puts its state in only after the
// file holds it.
struct HeldJournal {
  file_stamp::Kept file;
  int error = 0;                 // of its read, other than a missing file
  bool present = false;
  bool matches = false;          // its head names the held book's generation
  std::int64_t head = 0;         // the generation its head names
  std::size_t lines = 0;         // visit lines
  std::size_t good = 0;          // its bytes up to the end of the last whole line
};
struct HeldBook {
  file_stamp::Kept file;
  std::shared_ptr<const Json> passes;  // null: the file is not a book
  std::int64_t generation = 0;
  HeldJournal journal;
  std::shared_ptr<const Book::Overlay> overlay = std::make_shared<const Book::Overlay>();
  std::shared_ptr<const Json> merged;  // the whole merged list, made when asked for
};
std::mutex g_book_lock;  // guards g_book only, never held while taking another lock
HeldBook g_book;

// The held state copied out under g_book_lock. Its shared pointers keep that book and overlay
// alive and unchanged after the lock is released, even when the cache has moved on. Null passes
// with error 0 mean a file that is there but is not a book.
struct BookView {
  int error = 0;                        // of the read; ENOENT: there is no book
  std::shared_ptr<const Json> passes;   // null on an error or a file that is not a book
  std::shared_ptr<const Book::Overlay> overlay;
  std::int64_t generation = 0;
  int journal_error = 0;
  bool journal_present = false, journal_matches = false;
  std::int64_t journal_head = 0;
  std::size_t journal_lines = 0, journal_good = 0, book_bytes = 0;
};

// One shared empty overlay, so that dropping the visits allocates nothing.
const std::shared_ptr<const Book::Overlay>& no_visits() {
  static const auto empty = std::make_shared<const Book::Overlay>();
  return empty;
}

// The caller holds g_book_lock. The merged list goes as well, since it was made from the overlay
// dropped here.
void clear_journal() {
  g_book.journal.file.forget();
  g_book.journal.error = 0;
  g_book.journal.present = false;
  g_book.journal.matches = false;
  g_book.journal.head = 0;
  g_book.journal.lines = 0;
  g_book.journal.good = 0;
  if (!g_book.overlay->empty()) g_book.overlay = no_visits();
  g_book.merged.reset();
}

// A journal line: {"asset", "at", "visits_used" when the check-in spent one}.
std::optional<std::pair<std::string, Visit>> visit_of(std::string_view line) {
  // Checked before parsing, so an overlong line costs no parse.
  if (line.size() > kLineMax) return std::nullopt;
  const Json v = Json::parse(line, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto asset = v.find("asset");
  const auto at = jsonnum::member_i64(v, "at");
  if (asset == v.end() || !asset->is_string() || !at) return std::nullopt;
  Visit visit;
  visit.at = *at;
  // A count that is there but is no integer voids the line as a whole; applying only its time
  // would record a check-in without the visit it spent.
  if (v.contains("visits_used")) {
    visit.visits_used = jsonnum::member_i64(v, "visits_used");
    if (!visit.visits_used) return std::nullopt;
  }
  return std::pair{asset->get<std::string>(), visit};
}

// One visit has to be one line, since replay splits at newlines: the compact form has no line
// breaks, and JSON escapes one inside a name. A spent visit reads
// {"asset":"SHOP/M#ACDE","at":1000,"visits_used":3}.
std::string line_of(const std::string& asset, const Visit& visit) {
  Json v = Json::object();
  v["asset"] = asset;
  v["at"] = visit.at;
  if (visit.visits_used) v["visits_used"] = *visit.visits_used;
  return v.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Between 1 and 2^40. It is not 0, which stands for "no generation", and it leaves ample room for
// the +1 of each later save.
std::int64_t first_generation() {
  std::random_device random;
  const std::uint64_t drawn = (std::uint64_t{random()} << 32) ^ random();
  return static_cast<std::int64_t>(drawn % (std::uint64_t{1} << 40)) + 1;
}

std::string head_of(std::int64_t generation) {
  return "{\"generation\":" + std::to_string(generation) + "}\n";
}

// Reads the journal's text against the held book: its visits become the
// overlay when its head names the book's generation. A torn last line (a cut
// in the middle of an append) is not a visit.
void replay(const std::string& text) {
  // Starts from "no visits", so each early return below leaves a journal that is present but adds
  // nothing. The caller holds g_book_lock.
  HeldJournal& j = g_book.journal;
  j.present = true;
  j.error = 0;
  j.matches = false;
  j.head = 0;
  j.lines = 0;
  j.good = 0;
  g_book.overlay = no_visits();
  g_book.merged.reset();
  const std::size_t head_end = text.find('\n');
  // A head without its newline was cut while being written. The journal then does not match, and
  // the next check-in saves the whole book instead of appending.
  if (head_end == std::string::npos) return;
  const Json head = Json::parse(std::string_view(text).substr(0, std::min(head_end, kLineMax)), nullptr, false);
  j.head = std::max<std::int64_t>(0, jsonnum::member_i64(head, "generation").value_or(0));
  j.good = head_end + 1;
  // The test for more than 0 matters: a book without a generation and a head without one both read
  // as 0 and would otherwise match.
  j.matches = j.head > 0 && j.head == g_book.generation;
  if (!j.matches || !g_book.passes) return;
  const Json& passes = *g_book.passes;
  // The keys point into the strings of the held passes, which stay in place while g_book_lock is
  // held. emplace keeps the first of two passes with the same asset, as the lookups elsewhere do.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const Json& p = passes[i];
    if (!p.is_object()) continue;
    auto a = p.find("asset");
    if (a != p.end() && a->is_string()) index.emplace(a->get_ref<const std::string&>(), i);
  }
  std::unordered_map<std::size_t, Json> changed;
  for (std::size_t at = j.good; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // The torn tail stays outside j.good, so the next append cuts it off before writing.
    if (end == std::string::npos) break;
    const auto visit = visit_of(std::string_view(text).substr(at, end - at));
    at = end + 1;
    // Moved past unreadable lines and unknown assets too. They are whole lines, and the next
    // append has to go behind them.
    j.good = at;
    ++j.lines;
    if (!visit) continue;
    auto found = index.find(visit->first);
    if (found == index.end()) continue;
    // A pass is copied at its first visit, and later visits go onto that copy in file order: two
    // lines for the pass at index 7 leave one changed pass with both visits.
    auto [slot, fresh] = changed.try_emplace(found->second);
    if (fresh) slot->second = passes[found->second];
    apply_visit(slot->second, visit->second);
  }
  if (changed.empty()) return;
  // Built aside and swapped in as a whole, because readers may still hold the earlier overlay.
  auto overlay = std::make_shared<Book::Overlay>();
  for (auto& [i, p] : changed)
    overlay->emplace(i, std::make_shared<const Json>(std::move(p)));
  g_book.overlay = std::move(overlay);
}

// Brings the held journal in step with the file. The caller holds g_book_lock and a book, against
// which the visits are replayed.
void look_journal() {
  const fs::path file = dir() / kVisitsFileName;
  const auto seen = file_stamp::seen(file);
  if (seen && seen->absent) {
    if (g_book.journal.present || g_book.journal.file.holds(file)) clear_journal();
    return;
  }
  // The size is looked at before reading, so an oversized file is not loaded into memory.
  if (seen && seen->stamp.size > kJournalMax) {
    clear_journal();
    g_book.journal.present = true;
    g_book.journal.error = EFBIG;
    return;
  }
  auto look = g_book.journal.file.look(file, [](const fs::path& f, std::string* out) { return ops().read(f, out); });
  if (look.error != 0) {
    clear_journal();
    // ENOENT here means the file went away between the two looks, which counts as no journal.
    // Another error is kept, so that view_for_change refuses to save over visits nobody could
    // read.
    if (look.error != ENOENT) {
      g_book.journal.present = true;
      g_book.journal.error = look.error;
    }
    return;
  }
  if (look.same) return;
  // Replayed before the text is moved into the cache on the next line.
  replay(look.text);
  g_book.journal.file.keep(file, look.stamp, std::move(look.text));
}

BookView view_locked() {
  BookView v;
  v.passes = g_book.passes;
  v.overlay = g_book.overlay;
  v.generation = g_book.generation;
  v.journal_error = g_book.journal.error;
  v.journal_present = g_book.journal.present;
  v.journal_matches = g_book.journal.matches;
  v.journal_head = g_book.journal.head;
  v.journal_lines = g_book.journal.lines;
  v.journal_good = g_book.journal.good;
  v.book_bytes = g_book.file.text().size();
  return v;
}

// The way in for reads and changes alike: compares the cached book with the file, parses it again
// only when it differs, then does the same for the journal. The files are looked at under
// g_book_lock, so other callers wait and share the result.
BookView book_now() {
  const fs::path file = dir() / kFileName;
  std::lock_guard hold(g_book_lock);
  auto look = g_book.file.look(file, [](const fs::path& f, std::string* out) { return ops().read(f, out); });
  if (look.error != 0) {
    // After a failed read the former book is not served on: the view carries the error and null
    // passes.
    g_book.passes.reset();
    g_book.generation = 0;
    clear_journal();
    BookView v;
    v.error = look.error;
    return v;
  }
  if (!look.same) {
    auto parsed = book_of(look.text);
    // Text that is no book leaves null passes with error 0, which view_for_change tells apart from
    // a missing file.
    g_book.passes = parsed ? std::make_shared<const Json>(std::move(parsed->passes)) : nullptr;
    g_book.generation = parsed ? parsed->generation : 0;
    g_book.file.keep(file, look.stamp, std::move(look.text));
    // The journal is read again against the new book.
    clear_journal();
  }
  if (g_book.passes) look_journal();
  return view_locked();
}

// After a save: the file holds `bytes`, the text of `passes`, written into
// the file of inode `written`. Its visits are in it: the journal is read anew.
void install_book(const fs::path& file, Json passes, std::string bytes, ino_t written, std::int64_t generation) {
  // Wrapped before the lock is taken, to keep the locked stretch short.
  auto book = std::make_shared<const Json>(std::move(passes));
  std::lock_guard hold(g_book_lock);
  g_book.file.keep_own(file, written, std::move(bytes));
  g_book.passes = std::move(book);
  g_book.generation = generation;
  clear_journal();
}

// After a fresh journal for the held book was put in place.
void install_journal(const fs::path& file, std::string head, ino_t written, std::int64_t generation) {
  std::lock_guard hold(g_book_lock);
  // The held book was replaced in the meantime, so this head may not belong to it. The next look
  // reads the journal from the file.
  if (g_book.generation != generation) return;
  clear_journal();
  g_book.journal.present = true;
  g_book.journal.matches = true;
  g_book.journal.head = generation;
  // The first visit goes right behind the head. Generation 7 gives {"generation":7} and a newline,
  // 17 bytes, so good is 17.
  g_book.journal.good = head.size();
  g_book.journal.file.keep_own(file, written, std::move(head));
}

// The length of the text last read or written, to size the next one by.
std::size_t held_book_size() {
  std::lock_guard hold(g_book_lock);
  return g_book.file.text().size();
}

// The text of the book the file holds now, when it is the held one.
std::optional<std::string> held_book_text(const fs::path& file) {
  std::lock_guard hold(g_book_lock);
  // Asks for passes too, so the text of a file that is no book is not handed out as a backup.
  if (!g_book.file.holds(file) || !g_book.passes) return std::nullopt;
  return g_book.file.text();
}

// Takes the negative errno that the file operations return and flips its sign for
// file_ops::describe.
std::string describe(int negated) {
  return file_ops::describe(-negated);
}

// Writes and flushes `bytes` into a new `temp`; 0 or -errno (the temporary
// removed). `inode` receives the new file's.
int write_temp(const fs::path& temp, std::string_view bytes, ino_t* inode = nullptr) {
  // Readable by this user only from its creation, as the files written through here hold member
  // data.
  auto& o = ops();
  const int fd = o.create(temp, 0600, file_ops::Create::truncate);
  if (fd < 0) return fd;
  int r = file_ops::write_all(o, fd, bytes);
  // Flushed before the callers rename it into place. Otherwise a power cut could leave the final
  // name on a file whose bytes never reached the disk.
  if (r == 0) r = o.sync_file(fd);
  // An inode that cannot be learned is no error; the caller's value simply stays as it was.
  if (r == 0 && inode)
    if (const auto stamp = file_stamp::of_fd(fd)) *inode = stamp->ino;
  // Closed whatever happened before. The first error is the one reported, and a failing close
  // counts as a failed write.
  const int closed = o.close(fd);
  if (r == 0) r = closed;
  if (r < 0) (void)o.unlink(temp);
  return r < 0 ? r : 0;
}

// Splits a YYYYMMDD number; a rest of 315 is month 3, day 15. Nothing is validated here, so the
// caller asks ok(). The division rounds down for negative input to keep the rest from going below
// 0: -1 gives year -1 and rest 9999, which is month 99, day 99 and not ok.
chr::year_month_day ymd_parts(std::int64_t ymd) {
  const std::int64_t year = ymd >= 0 ? ymd / 10'000 : -((-ymd + 9'999) / 10'000);
  const std::int64_t rest = ymd - year * 10'000;
  return chr::year_month_day{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(rest / 100)},
                             chr::day{static_cast<unsigned>(rest % 100)}};
}

std::int64_t system_now() {
  const auto s = chr::duration_cast<chr::seconds>(chr::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// The node also lists names ending in "!", which are channels and not member numbers.
bool is_member_asset(const std::string& name, const std::string& prefix) {
  return name.starts_with(prefix) && !name.ends_with("!");
}

// The ASCII digits of a text, in order.
std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// At most 20 characters of ASCII digits, spaces, "+" and "-", one digit at least.
bool phone_ok(std::string_view s) {
  // Counted in bytes, which equals characters for what the loop lets through.
  if (s.size() > 20) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-')) return false;
  return !digits_of(s).empty();
}

bool blank_string(const Json& v) {
  return v.is_string() && trimmed(v.get_ref<const std::string&>()).empty();
}

}  // namespace

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

// ---------------------------------------------------------------------------
// The store

Book::Book() : Book(std::make_shared<const Json>(Json::array()), no_visits()) {}

Book::Book(std::shared_ptr<const Json> passes, std::shared_ptr<const Overlay> overlay)
    : passes_(std::move(passes)), overlay_(std::move(overlay)) {}

// Compares against the book without its visits, which is enough because a visit does not change
// the asset, then answers with the merged pass. The pointer is good as long as this snapshot is
// held.
const Json* Book::find(const std::string& asset) const {
  for (std::size_t i = 0; i < passes_->size(); ++i)
    if (has_asset((*passes_)[i], asset)) return &(*this)[i];
  return nullptr;
}

// An overlay key is a position in passes_, and its value replaces the pass there as a whole. The
// result is a deep copy that the caller may change.
Json Book::whole() const {
  Json out = *passes_;
  for (const auto& [i, p] : *overlay_)
    out[i] = *p;
  return out;
}

// For reading only: a missing, unreadable or broken book looks empty here. A change built on this
// and saved would replace the real book, which is why changes start from load_for_change.
Book book() {
  BookView view = book_now();
  static const auto empty = std::make_shared<const Json>(Json::array());
  if (!view.passes) return Book(empty, no_visits());
  return Book(std::move(view.passes), std::move(view.overlay));
}

Json load() {
  return book().whole();
}

// The whole list for readers, copied as rarely as possible: without visits it is the parsed book
// itself, otherwise a merged list that is made once and shared until the overlay or the book
// changes.
std::shared_ptr<const Json> snapshot() {
  BookView view = book_now();
  if (!view.passes) {
    static const auto empty = std::make_shared<const Json>(Json::array());
    return empty;
  }
  if (view.overlay->empty()) return std::move(view.passes);
  std::lock_guard hold(g_book_lock);
  // The cache may have moved on since the view was taken. A merged list is stored only when it
  // belongs to the state held now.
  if (g_book.passes == view.passes && g_book.overlay == view.overlay) {
    if (!g_book.merged) g_book.merged = std::make_shared<const Json>(Book(view.passes, view.overlay).whole());
    return g_book.merged;
  }
  // Made from the older view for this caller alone and not cached.
  return std::make_shared<const Json>(Book(view.passes, view.overlay).whole());
}

namespace {

// The book for a change (the caller holds STORE_LOCK): a missing file is no
// passes; a file that cannot be read, and a journal that cannot, are refused;
// a file that is not {"passes": [...]} is moved aside first.
Result<BookView> view_for_change() {
  // A missing file is a success with null passes. Those who add members then start from an empty
  // list, while record_visit answers that the pass is not registered.
  BookView view = book_now();
  if (view.error == ENOENT) return view;
  if (view.error != 0) return fail(std::string(kBookUnreadable));
  if (!view.passes) {
    // Kept aside for the owner; a later change starts from a missing book
    // instead of writing over what this one still holds.
    (void)json_store::set_aside(dir() / kFileName, system_now());
    return fail(std::string(kBookUnreadable));
  }
  // Saving now would start a fresh journal and lose visits that could not be read.
  if (view.journal_error != 0) return fail(std::string(kBookUnreadable));
  return view;
}

}  // namespace

// The caller holds STORE_LOCK from here until its save. The answer is a copy of its own with the
// journal's visits merged in.
Result<Json> load_for_change() {
  auto view = view_for_change();
  if (!view) return fail(view.error());
  if (!view->passes) return Json::array();
  return Book(view->passes, view->overlay).whole();
}

// Shared by record_visit and replay, so a visit gives the same pass live and after a restart. For
// that it depends on the pass and the line alone, without looking at a clock or the policy.
// visits_used is the new total and not an increment.
void apply_visit(Json& pass, const Visit& visit) {
  if (!pass.is_object()) return;
  if (visit.visits_used) pass["visits_used"] = *visit.visits_used;
  Json& visits = pass["visits"];
  if (!visits.is_array()) visits = Json::array();
  visits.push_back(visit.at);
  // Keeps the newest kVisitsKept times; the oldest stand at the front.
  if (visits.size() > kVisitsKept) visits.erase(visits.begin(), visits.end() - kVisitsKept);
  pass["updated"] = visit.at;
}

// Answers the policy in force before, so that the caller can put it back.
JournalPolicy use_journal_policy(const JournalPolicy& policy) {
  std::lock_guard hold(g_policy_lock);
  return std::exchange(g_policy, policy);
}

namespace {

// Appends `line` to the journal whose whole lines end at byte `good`,
// flushed; 0 or -errno. A torn tail of an earlier append is cut first; a
// journal shorter than that is not the one read (-ESTALE). A failed append
// cuts its own bytes again, so an unacknowledged visit is not counted later.
int append_line(const fs::path& file, std::string_view line, std::size_t good,
                std::optional<file_stamp::Stamp>* stamp) {
  auto& o = ops();
  const int fd = o.create(file, 0600, file_ops::Create::append);
  if (fd < 0) return fd;
  struct ::stat st {};
  int r = o.fstat(fd, &st);
  // Shorter than what was read means another file has taken its place. record_visit answers
  // -ESTALE by saving the whole book.
  if (r == 0 && st.st_size < static_cast<off_t>(good)) r = -ESTALE;
  if (r == 0 && st.st_size > static_cast<off_t>(good)) r = o.truncate(fd, static_cast<off_t>(good));
  // Set once the file is known to end at good. A failure before that point must not cut bytes this
  // call did not write.
  const bool cut = r == 0;
  if (r == 0) r = file_ops::write_all(o, fd, line);
  // Flushed before success is reported, so an acknowledged check-in outlasts a power cut.
  if (r == 0) r = o.sync_data(fd);
  if (r == 0) {
    *stamp = file_stamp::of_fd(fd);
  } else if (cut) {
    (void)o.truncate(fd, static_cast<off_t>(good));
  }
  const int closed = o.close(fd);
  return r < 0 ? r : closed;
}

// Posted and not called directly: record_visit still holds STORE_LOCK here, and fold_visits takes
// it.
void schedule_fold() {
  if (g_fold_waiting.exchange(true)) return;
  boost::asio::post(rt::blocking_pool(), [] {
    // Cleared before the fold starts, so a visit recorded while it runs can ask for another one.
    g_fold_waiting = false;
    (void)fold_visits();
  });
}

}  // namespace

// Records one check-in. plan sees the pass with its visits so far and decides on the new one, or
// refuses. It runs with STORE_LOCK held, so the pass cannot change between decision and record,
// and it must not call anything that takes that lock.
Result<Json> record_visit(const std::string& asset, const std::function<Result<Visit>(const Json& pass)>& plan) {
  std::lock_guard hold(STORE_LOCK);
  auto view = view_for_change();
  if (!view) return fail(view.error());
  if (!view->passes) return fail(std::string(kNotRegistered));
  const Book held(view->passes, view->overlay);
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < held.size() && !index; ++i)
    if (has_asset((*view->passes)[i], asset)) index = i;
  if (!index) return fail(std::string(kNotRegistered));
  Json pass = held[*index];
  auto visit = plan(pass);
  if (!visit) return fail(visit.error());
  apply_visit(pass, *visit);

  const JournalPolicy policy = policy_now();
  // Appending needs a journal that names this very book and a book big enough to be worth it.
  // Otherwise the book is saved whole below.
  if (view->journal_matches && view->book_bytes >= policy.from_book_bytes) {
    const fs::path file = dir() / kVisitsFileName;
    const std::string line = line_of(asset, *visit);
    std::optional<file_stamp::Stamp> stamp;
    const int r = append_line(file, line, view->journal_good, &stamp);
    if (r == 0) {
      bool fold = false;
      {
        std::lock_guard book_hold(g_book_lock);
        // A reader may have reloaded the book in the meantime. The line is on disk by now, so the
        // cache is left alone and the next look finds it there.
        if (g_book.passes == view->passes) {
          // Copied because readers may hold the old overlay. The copy is cheap, as it shares the
          // unchanged passes by pointer.
          auto overlay = std::make_shared<Book::Overlay>(*view->overlay);
          (*overlay)[*index] = std::make_shared<const Json>(pass);
          g_book.overlay = std::move(overlay);
          g_book.merged.reset();
          HeldJournal& j = g_book.journal;
          // Cut at journal_good as append_line cut the file, so that the kept text and the file
          // are the same bytes.
          std::string text = j.file.text().substr(0, view->journal_good) + line;
          j.lines = view->journal_lines + 1;
          j.good = text.size();
          fold = j.lines >= policy.fold_lines || j.good >= policy.fold_bytes;
          j.file.keep(file, stamp, std::move(text));
        }
      }
      if (fold) schedule_fold();
      return pass;
    }
    // A stale journal falls through to the whole save, which holds the visits read so far and
    // starts a new journal. Another error is reported and the visit does not count.
    if (r != -ESTALE) return fail(std::string(kSaveFailed) + describe(r));
  }
  // A small book, or one without its journal yet: written whole, which
  // starts its journal once it is big enough.
  Json whole = held.whole();
  // index fits here as well, since whole() keeps the positions of the passes.
  whole[*index] = pass;
  if (auto saved = save(std::move(whole)); !saved) return fail(saved.error());
  return pass;
}

// Writes the journal's visits into the book, after which the journal starts empty. Without a
// matching journal that holds lines there is nothing to do, and that counts as success.
Result<void> fold_visits() {
  std::lock_guard hold(STORE_LOCK);
  const BookView view = book_now();
  if (view.error != 0 || !view.passes || view.journal_error != 0 || !view.journal_matches ||
      view.journal_lines == 0)
    return {};
  return save(Book(view.passes, view.overlay).whole());
}

namespace {

// Readies the book the file holds now as the next backup copy without
// writing its bytes again: "passes.json.bak.tmp" becomes a second name of
// that file, renamed over the backup once the new book is in place (the
// rename over "passes.json" then leaves it the only name). Answers whether
// such a name waits for that rename; where the file system has no hard
// links, the bytes are copied into the backup at once instead.
bool stage_backup(const fs::path& d, const fs::path& file) {
  const fs::path temp = d / "passes.json.bak.tmp";
  int linked = ::link(file.c_str(), temp.c_str());
  // A name left behind by an earlier save that was cut short is removed, and the link is tried
  // once more.
  if (linked != 0 && errno == EEXIST && ops().unlink(temp) == 0) linked = ::link(file.c_str(), temp.c_str());
  if (linked == 0) {
    // The backup holds personal data as the book does: this user's only.
    (void)::chmod(temp.c_str(), 0600);
    return true;
  }
  // The held text spares a read when the file is still the one in the cache.
  std::optional<std::string> old = held_book_text(file);
  if (!old) {
    std::string read;
    // Without the old text there is no new backup; the save goes on and the earlier backup stays.
    if (ops().read(file, &read) < 0) return false;
    old = std::move(read);
  }
  (void)file_ops::replace(ops(), d / "passes.json.bak", temp, *old, 0600, file_ops::Create::truncate);
  return false;
}

Result<void> save_book(Json passes) {
  // The order of steps matters: flush the new text to a temporary, give the old book a second
  // name, rename the new one over it, rename the backup, flush the folder, and only then renew the
  // cache and the journal. A cut at any step leaves "passes.json" as either the old book or the
  // new one. The caller holds STORE_LOCK.
  const fs::path d = dir();
  (void)atomic_file::make_dirs(d);
  // A book that a journal extends, or big enough to want one, takes a
  // generation no journal on disk names yet.
  const BookView before = book_now();
  const std::size_t old_size = held_book_size();
  // The higher of the book's generation and the journal's head, so the next one is above both: a
  // book of 7 beside a journal naming 9 is saved as 10.
  const std::int64_t last = std::max(before.passes ? before.generation : 0, before.journal_head);
  // Measured on the old text. A book that grows past the limit with this save gets its generation,
  // and with it a journal, at the following one.
  const bool journaled = last > 0 || old_size >= policy_now().from_book_bytes;
  // The first generation is drawn at random, so a book restored from another
  // installation hardly ever names the journal this one keeps.
  std::int64_t generation = 0;
  if (journaled) generation = last > 0 ? last + 1 : first_generation();
  std::string bytes = document(passes, old_size, generation);
  const fs::path file = d / kFileName;
  const fs::path temp = d / "passes.json.tmp";
  const fs::path backup_temp = d / "passes.json.bak.tmp";
  ino_t written = 0;
  // A failure up to here leaves the book and its journal as they were.
  if (int r = write_temp(temp, bytes, &written); r < 0) return fail(std::string(kSaveFailed) + describe(r));
  // The earlier book becomes the backup copy; a file that is not a book
  // would only push the last good copy out.
  const bool staged = book_now().passes && stage_backup(d, file);
  // The rename swaps the book in one step, so a reader sees the old text or the new one but no
  // mixture.
  if (int r = ops().rename(temp, file); r < 0) {
    (void)ops().unlink(temp);
    if (staged) (void)ops().unlink(backup_temp);
    return fail(std::string(kSaveFailed) + describe(r));
  }
  // Done after the new book is in place. Failing here costs the new backup copy but not the save.
  if (staged && ops().rename(backup_temp, d / "passes.json.bak") < 0) (void)ops().unlink(backup_temp);
  if (int r = ops().sync_dir(d); r < 0) return fail(std::string(kSaveFailed) + describe(r));
  install_book(file, std::move(passes), std::move(bytes), written, generation);
  // The visits of the old journal are in the book now; a cut before the new
  // one is in place leaves the old one naming the earlier generation, ignored.
  const fs::path journal = d / kVisitsFileName;
  // From here on failures are not reported, since the book is saved already. Without a matching
  // journal, check-ins save the book whole until a later save gets a journal in place.
  if (journaled) {
    const fs::path journal_temp = d / "passes.json.visits.tmp";
    std::string head = head_of(generation);
    ino_t journal_inode = 0;
    if (write_temp(journal_temp, head, &journal_inode) == 0) {
      if (ops().rename(journal_temp, journal) < 0) {
        (void)ops().unlink(journal_temp);
      } else if (ops().sync_dir(d) == 0) {
        install_journal(journal, std::move(head), journal_inode, generation);
      }
    }
  } else if (before.journal_present) {
    (void)ops().unlink(journal);
  }
  return {};
}

}  // namespace

Result<void> save(const Json& passes) {
  return save_book(passes);
}

Result<void> save(Json&& passes) {
  return save_book(std::move(passes));
}

// For removals and redactions: an ordinary save turns the previous book into the backup, and that
// book still holds the data to be dropped. Written without a generation, so this copy matches no
// journal when it is restored.
Result<void> rewrite_backup(const Json& passes) {
  const fs::path d = dir();
  auto replaced = file_ops::replace(ops(), d / "passes.json.bak", d / "passes.json.bak.tmp", document(passes),
                                    0600, file_ops::Create::truncate);
  if (!replaced) return fail(file_ops::describe(replaced.error().error));
  return {};
}

// ---------------------------------------------------------------------------
// Member numbers

std::string normalised_root(std::string_view root) {
  // Spaces at the ends go first, then trailing slashes, then the rest is upper-cased as Unicode: "
  // shop// " becomes "SHOP".
  std::string r = trimmed(root);
  while (!r.empty() && r.back() == '/')
    r.pop_back();
  if (r.empty()) return r;
  std::unique_ptr<gchar, decltype(&g_free)> up(g_utf8_strup(r.data(), static_cast<gssize>(r.size())),
                                               &g_free);
  return up ? std::string(up.get()) : r;
}

// The same root and seed give the same number. Each seed byte is mixed in by XOR and a
// multiplication that wraps at 64 bits. The four characters come from the hash shifted right by 0,
// 8, 16 and 24 bits, each taken modulo 26: a shifted value of 27 gives position 1, "C". With 26^4
// = 456,976 codes, different seeds can meet in one number.
std::string member_number(std::string_view root, std::string_view seed) {
  std::uint64_t h = kFnvStart;
  for (unsigned char b : seed)
    h = (h ^ b) * kFnvPrime;
  std::string code;
  for (int i = 0; i < 4; ++i)
    code += kAlphabet[(h >> (8 * i)) % kAlphabet.size()];
  return normalised_root(root) + "/M#" + code;
}

// Lists the member numbers under a root that no named pass uses. When listassets fails the list is
// empty, not an error.
rt::Task<Json> unclaimed_numbers(std::string root) {
  const std::string prefix = normalised_root(root) + "/M#";
  auto listed = co_await vezav::call_rpc("listassets", vezav::array_of(prefix + "*", true, 500, 0));
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  // A big book takes a while to parse: not on the runtime's own threads.
  auto read_book = [] { return book(); };
  const Book passes = co_await rt::blocking(std::move(read_book));
  // A pass with a blank name does not claim its number, so numbers restored by rebuild_members or
  // redacted still show up here.
  std::vector<std::string> claimed;
  for (std::size_t i = 0; i < passes.size(); ++i)
    if (const Json& p = passes[i];
        !trimmed(text_of(p, "name")).empty() && p.contains("asset") && p["asset"].is_string())
      claimed.push_back(p["asset"].get<std::string>());
  Json numbers = Json::array();
  if (listed && listed->is_object()) {
    for (const auto& [name, details] : listed->items()) {
      (void)details;
      if (!is_member_asset(name, prefix)) continue;
      if (std::find(claimed.begin(), claimed.end(), name) != claimed.end()) continue;
      // A number that listmyassets does not name counts as sold.
      const bool ours = held && held->is_object() && held->contains(name);
      Json entry = Json::object();
      entry["asset"] = name;
      entry["sold"] = !ours;
      numbers.push_back(std::move(entry));
    }
  }
  Json out = Json::object();
  // Read before the list is moved into the answer.
  const std::size_t count = numbers.size();
  out["numbers"] = std::move(numbers);
  out["count"] = count;
  co_return out;
}

// Adds a blank pass for each member number the wallet holds and the book lacks, for example after
// the book was lost. Unlike unclaimed_numbers it fails when the node does not answer, since the
// book would be changed on the strength of that answer.
rt::Task<Result<Json>> rebuild_members(std::string root, std::int64_t now) {
  const std::string prefix = normalised_root(root) + "/M#";
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(held.error());
  // Runs as one piece on the blocking pool, so STORE_LOCK is not held across a co_await, where the
  // coroutine could resume on another thread. The references it captures live in this coroutine,
  // which waits for it.
  auto restore = [&]() -> Result<Json> {
    std::lock_guard hold(STORE_LOCK);
    auto book = load_for_change();
    if (!book) return fail(book.error());
    std::int64_t found = 0, restored = 0;
    if (held->is_object()) {
      for (const auto& [name, balance] : held->items()) {
        (void)balance;
        if (!is_member_asset(name, prefix)) continue;
        ++found;
        // An existing pass is left untouched but still counted as found: 5 numbers held and 3 in
        // the book give found 5, restored 2.
        if (find_pass(*book, name)) continue;
        Json p = Json::object();
        p["asset"] = name;
        p["name"] = "";
        p["phone"] = "";
        p["kind"] = "period";
        p["expires"] = 0;
        p["visits_total"] = 0;
        p["visits_used"] = 0;
        p["frozen_at"] = 0;
        p["note"] = kRestoreNote;
        p["issued"] = now;
        p["updated"] = now;
        book->push_back(std::move(p));
        ++restored;
      }
    }
    // With nothing restored the book is not written, so the backup is not replaced by a copy of
    // the same book.
    if (restored > 0)
      if (auto saved = save(std::move(*book)); !saved) return fail(saved.error());
    Json out = Json::object();
    out["found"] = found;
    out["restored"] = restored;
    out["today"] = lib::today_ymd(now);
    return out;
  };
  co_return co_await rt::blocking(std::move(restore));
}

// ---------------------------------------------------------------------------
// Saving members

Result<member_privacy::Policy> member_policy() {
  // A policy that cannot be read refuses the save; no default level is assumed.
  auto policy = member_privacy::member_privacy_get();
  if (!policy) return fail(std::string(kPolicyUnavailable));
  return policy;
}

// Decides what of the given name, phone and extra fields may be stored, and whether consent is
// needed, without writing anything. stored is the present pass or null for a new member. The level
// limits what can be added, while clearing a phone or an extra field is allowed at each level.
Result<MemberPlan> plan_member(const Json* stored, std::string_view name, std::string_view phone,
                               const Json* extra, bool consent,
                               const std::optional<std::string>& consent_version, std::string_view level,
                               std::optional<std::int64_t> clock) {
  // Consent counts only for the text version in force. A missing version is refused like an old
  // one.
  if (consent && consent_version != std::string(member_privacy::kConsentVersion))
    return fail(std::string(kConsentStale));
  Json given = Json::object();
  if (extra && !extra->is_null()) {
    if (!extra->is_object()) return fail(std::string(kBadExtra));
    given = *extra;
  }
  // The caller cannot set the consent record itself; it is written further down.
  given.erase("consent_at");
  given.erase("consent_version");
  if (has_control(name) || has_control(phone)) return fail(std::string(kControlChars));

  // A redacted pass counts as a new member: nothing is carried over from it, and consent has to be
  // given again.
  const bool known = stored && stored->is_object() && !is_redacted(*stored);
  std::string stored_name, stored_phone;
  Json stored_extra = Json::object();
  bool has_consent = false, consent_current = false;
  if (known) {
    stored_name = trimmed(text_of(*stored, "name"));
    stored_phone = trimmed(text_of(*stored, "phone"));
    if (auto e = stored->find("extra"); e != stored->end() && e->is_object()) stored_extra = *e;
    auto at = stored_extra.find("consent_at");
    auto version = stored_extra.find("consent_version");
    has_consent = at != stored_extra.end() && at->is_number_integer() && version != stored_extra.end() &&
                  version->is_string();
    // Two degrees: has_consent accepts any version, consent_current only the present one. The last
    // check below needs both.
    consent_current =
        has_consent && version->get_ref<const std::string&>() == member_privacy::kConsentVersion;
  }

  MemberPlan plan;
  plan.name = trimmed(name);
  // With level "none" a name can be left as stored but not set or changed. An empty one passes
  // here; put_member refuses it.
  if (level == "none" && !plan.name.empty() && plan.name != stored_name) return fail(std::string(kInfoOff));

  const std::string new_phone = trimmed(phone);
  if (new_phone.empty()) {
    plan.phone.clear();
  } else if (new_phone == stored_phone) {
    // An unchanged phone is kept as stored, even when the present level would not accept it as a
    // new one.
    plan.phone = stored_phone;
  } else if (level == "name_last4") {
    const std::string d = digits_of(new_phone);
    if (d.empty()) return fail(std::string(kNoDigits));
    // Keeps the last four digits, so "555-0199" is stored as "0199". Fewer than four are kept as
    // they are.
    plan.phone = d.size() > 4 ? d.substr(d.size() - 4) : d;
  } else if (level == "none" || level == "name") {
    // These levels take no new phone. The one given is dropped without an error, and the stored
    // one stays.
    plan.phone = stored_phone;
  } else {
    if (!phone_ok(new_phone)) return fail(std::string(kBadPhone));
    plan.phone = new_phone;
  }

  Json changes = Json::object();
  bool new_personal = false;
  for (const auto& [key, value] : given.items()) {
    const auto s = stored_extra.find(key);
    // A missing field counts as null, so sending null for a field that was not there is no change.
    const Json before = s != stored_extra.end() ? *s : Json(nullptr);
    if (value == before) continue;
    if (value.is_null() || blank_string(value)) {
      // Clearing is stored as an empty string and comes before the level check, so a field can be
      // emptied after the level was lowered.
      changes[key] = "";
      continue;
    }
    if (level != "name_phone") return fail(std::string(kFieldOff));
    changes[key] = value;
    // Only filling a blank field counts as new personal data; editing a filled one does not.
    if (before.is_null() || blank_string(before)) new_personal = true;
  }

  if (consent) {
    // Consent that is already current keeps its first time and is not stamped again.
    if (!consent_current) {
      changes["consent_at"] = clock ? *clock : system_now();
      changes["consent_version"] = member_privacy::kConsentVersion;
    }
  } else {
    // A name or phone that goes from blank to filled.
    const bool filled =
        (!plan.name.empty() && stored_name.empty()) || (!plan.phone.empty() && stored_phone.empty());
    // Without consent in this request, three cases are refused: a new member, a new extra field
    // without current consent, and a name or phone filled in without any earlier consent. A member
    // whose consent names an older version can therefore get a phone, but not a new extra field.
    if (!known || (new_personal && !consent_current) || (filled && !has_consent))
      return fail(std::string(kConsentRequired));
  }
  if (!changes.empty()) plan.changes = std::move(changes);
  return plan;
}

// Replaces the member's pass or adds one, in memory only; the caller saves. Visits, memos, the
// freeze and the issue date are carried over from the old pass, the other fields come from f.
Result<void> put_member(Json& book, const MemberFields& f, const std::optional<Json>& changes) {
  if (trimmed(f.name).empty()) return fail(std::string(kNameRequired));
  std::int64_t visits_used = 0, frozen_at = 0, issued = f.now;
  Json visits = Json::array(), memos = Json::array(), extra = Json::object();
  std::vector<std::string> groups;
  if (const Json* old = find_pass(book, f.asset)) {
    visits_used = int_of(*old, "visits_used");
    frozen_at = int_of(*old, "frozen_at");
    issued = jsonnum::member_i64(*old, "issued").value_or(f.now);
    if (auto v = old->find("visits"); v != old->end()) visits = *v;
    if (auto m = old->find("memos"); m != old->end()) memos = *m;
    if (auto e = old->find("extra"); e != old->end() && e->is_object()) extra = *e;
    // A redacted pass brings no groups back. The new pass has no "redacted" mark either, so saving
    // a member again ends the redaction.
    if (!is_redacted(*old)) groups = string_groups(*old);
  }
  if (changes)
    for (const auto& [key, value] : changes->items())
      extra[key] = value;
  // What is needed of the old pass was copied above, since this invalidates the pointer to it.
  // Duplicates with the same asset go too.
  book.erase(std::remove_if(book.begin(), book.end(), [&](const Json& p) { return has_asset(p, f.asset); }),
             book.end());
  Json p = Json::object();
  p["asset"] = f.asset;
  p["name"] = trimmed(f.name);
  p["phone"] = trimmed(f.phone);
  p["kind"] = f.kind;
  p["expires"] = f.expires;
  p["visits_total"] = f.visits_total;
  p["visits_used"] = visits_used;
  p["frozen_at"] = frozen_at;
  p["note"] = trimmed(f.note);
  p["extra"] = std::move(extra);
  p["visits"] = std::move(visits);
  p["memos"] = std::move(memos);
  p["groups"] = array_of_names(groups);
  p["issued"] = issued;
  p["updated"] = f.now;
  // The new pass goes to the end, and insert_member_if_absent relies on finding it there.
  book.push_back(std::move(p));
  return {};
}

Result<void> member_save(const MemberFields& f, const Json* extra, bool consent,
                         const std::optional<std::string>& consent_version) {
  auto policy = member_policy();
  if (!policy) return fail(policy.error());
  // Held from the load to the save, so a check-in recorded in between cannot be lost.
  std::lock_guard hold(STORE_LOCK);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  std::optional<Json> stored;
  if (const Json* p = find_pass(*book, f.asset)) stored = *p;
  auto plan = plan_member(stored ? &*stored : nullptr, f.name, f.phone, extra, consent, consent_version,
                          policy->level);
  if (!plan) return fail(plan.error());
  MemberFields planned = f;
  planned.name = plan->name;
  planned.phone = plan->phone;
  if (auto put = put_member(*book, planned, plan->changes); !put) return put;
  return save(std::move(*book));
}

// Tells before a number is issued whether member_save would take these fields for a new member. It
// plans with no stored pass, so consent is required in any case; a blank name is left for
// member_save to refuse.
Result<void> member_save_precheck(std::string_view name, std::string_view phone, const Json* extra,
                                  bool consent, const std::optional<std::string>& consent_version) {
  auto policy = member_policy();
  if (!policy) return fail(policy.error());
  auto plan = plan_member(nullptr, name, phone, extra, consent, consent_version, policy->level);
  if (!plan) return fail(plan.error());
  return {};
}

// Removes a member from the book, then from the backup, then from the door log. An error from the
// second or third step leaves the member already gone from the book.
Result<void> remove_member(const std::string& asset) {
  std::lock_guard hold(STORE_LOCK);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  book->erase(std::remove_if(book->begin(), book->end(), [&](const Json& p) { return has_asset(p, asset); }),
              book->end());
  // Passed as a copy because the same list is written to the backup next.
  if (auto saved = save(*book); !saved) return saved;
  // The save has just made the book that still names the member the backup copy.
  if (auto backup = rewrite_backup(*book); !backup) return backup;
  // The door log names members by their code: a removed member's openings go too.
  if (auto forgot = door::forget_member(asset); !forgot)
    return fail(std::string(kRemovedButLogKept) + forgot.error());
  return {};
}

// ---------------------------------------------------------------------------
// Groups

Result<void> reconcile_member_groups(const std::vector<std::string>& catalogue,
                                     const std::vector<Rename>& renames,
                                     const std::vector<std::string>& to_write) {
  // Passes are saved first and the groups file last. catalogue is what the passes may keep,
  // to_write is what the file receives.
  std::lock_guard hold(STORE_LOCK);
  auto book = load_for_change();
  if (!book) return fail(book.error());
  for (Json& p : *book) {
    if (!p.is_object()) continue;
    std::vector<std::string> next;
    if (!is_redacted(p)) {
      for (const auto& g : string_groups(p)) {
        std::string name = g;
        // Looked up by the stored name and applied once, not chained: with a to b and b to c, a
        // pass in a ends up in b.
        for (const auto& [from, to] : renames)
          if (from == g) {
            name = to;
            break;
          }
        // Checked after the renaming, so a renamed group survives under its new name and a deleted
        // one drops out.
        if (std::find(catalogue.begin(), catalogue.end(), name) == catalogue.end()) continue;
        // Renaming one group into another the member also has would list it twice.
        if (std::find(next.begin(), next.end(), name) != next.end()) continue;
        next.push_back(std::move(name));
      }
    }
    p["groups"] = array_of_names(next);
  }
  if (auto saved = save(std::move(*book)); !saved) return saved;

  const fs::path d = dir();
  if (auto made = atomic_file::make_dirs(d); !made) return fail(made.error().message());
  const fs::path file = d / member_privacy::kGroupsFileName;
  const fs::path temp = d / "member_groups.json.tmp";
  Json doc = Json::object();
  doc["groups"] = array_of_names(to_write);
  if (int r = write_temp(temp, doc.dump(2)); r < 0) return fail(describe(r));
  std::string old;
  // The old file is copied to the backup before it is replaced. If the copy fails, the groups file
  // stays as it is. A file that is not there yet needs no backup.
  if (const int r = ops().read(file, &old); r >= 0) {
    auto kept = file_ops::replace(ops(), d / "member_groups.json.bak", d / "member_groups.json.bak.tmp", old,
                                  0600, file_ops::Create::truncate);
    if (!kept) {
      (void)ops().unlink(temp);
      return fail(file_ops::describe(kept.error().error));
    }
  } else if (r != -ENOENT) {
    (void)ops().unlink(temp);
    return fail(describe(r));
  }
  if (int r = ops().rename(temp, file); r < 0) {
    (void)ops().unlink(temp);
    return fail(describe(r));
  }
  if (int r = ops().sync_dir(d); r < 0) return fail(describe(r));
  return {};
}

Result<Json> assign_groups(const std::string& asset, const std::vector<std::string>& groups) {
  return member_privacy::with_member_groups<Json>(
      [&](const std::vector<std::string>& catalogue) -> Result<Json> {
        // The names are checked against the catalogue before the book is loaded, so a wrong group
        // costs no file work.
        auto cleaned = member_privacy::clean_member_groups(groups, catalogue);
        if (!cleaned) return fail(cleaned.error());
        std::lock_guard hold(STORE_LOCK);
        auto book = load_for_change();
        if (!book) return fail(book.error());
        Json* p = find_pass(*book, asset);
        if (!p) return fail(std::string(kNotMember));
        if (is_redacted(*p)) return fail(std::string(kRedacted));
        (*p)["groups"] = array_of_names(*cleaned);
        if (auto saved = save(std::move(*book)); !saved) return fail(saved.error());
        Json out = Json::object();
        out["code"] = asset;
        // Taken from the cleaned list, because p points into the book that was moved into the
        // save.
        out["groups"] = array_of_names(*cleaned);
        return out;
      });
}

Result<Json> member_groups_assign(std::string asset, std::vector<std::string> groups) {
  return assign_groups(asset, groups);
}

Result<void> insert_member_if_absent(const MemberFields& f, const std::optional<Json>& changes,
                                     const std::optional<FirstMemo>& memo,
                                     const std::vector<std::string>& groups) {
  return member_privacy::with_member_groups<void>(
      [&](const std::vector<std::string>& catalogue) -> Result<void> {
        auto cleaned = member_privacy::clean_member_groups(groups, catalogue);
        if (!cleaned) return fail(cleaned.error());
        std::lock_guard hold(STORE_LOCK);
        auto book = load_for_change();
        if (!book) return fail(book.error());
        // Looked up and added under the same lock, so two requests for one number cannot both
        // succeed.
        if (find_pass(*book, f.asset)) return fail(std::string(kAlreadyMember));
        if (auto put = put_member(*book, f, changes); !put) return put;
        Json& added = book->back();
        if (memo) {
          Json m = Json::object();
          m["at"] = f.now;
          m["by"] = memo->author;
          m["text"] = memo->text;
          added["memos"] = Json::array({std::move(m)});
        }
        added["groups"] = array_of_names(*cleaned);
        return save(std::move(*book));
      });
}

Result<Json> search_members(const std::string& query, const std::optional<std::string>& group,
                            const std::optional<std::string>& status, std::int64_t now) {
  return member_privacy::with_member_groups<Json>(
      [&](const std::vector<std::string>& catalogue) -> Result<Json> {
        const std::string q = trimmed(query);
        // Counted in characters, not bytes: a Korean name of two syllables is 6 bytes long but
        // counts as 2.
        const auto q_length =
            static_cast<std::size_t>(g_utf8_strlen(q.data(), static_cast<gssize>(q.size())));
        // A query is empty or 2 to 20 characters long. An empty one needs a group or a status
        // beside it, so the whole book cannot be listed by accident.
        bool ok = !has_control(query) && (q.empty() || (q_length >= 2 && q_length <= 20));
        if (group && std::find(catalogue.begin(), catalogue.end(), *group) == catalogue.end()) ok = false;
        if (q.empty() && !group && !status) ok = false;
        if (status && *status != "active" && *status != "ending" && *status != "over") ok = false;
        if (!ok) return fail(std::string(kQueryInvalid));

        std::lock_guard hold(STORE_LOCK);
        // Kept to the end of the search, because the sorted list below points into it.
        const Book passes = book();
        // Each pass's time read once, not at every comparison of the sort.
        std::vector<std::pair<std::int64_t, const Json*>> by_time;
        by_time.reserve(passes.size());
        for (std::size_t i = 0; i < passes.size(); ++i)
          by_time.emplace_back(int_of(passes[i], "updated"), &passes[i]);
        // Last changed first; passes of the same time stay in book order.
        std::stable_sort(by_time.begin(), by_time.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<const Json*> order;
        order.reserve(by_time.size());
        for (const auto& [updated, p] : by_time)
          order.push_back(p);
        const std::int64_t today = lib::today_ymd(now);
        // Only a query of exactly four digits is compared with phones, and only with their end, so
        // "0199" finds "555-0199".
        const bool four_digits = q.size() == 4 && digits_of(q).size() == 4;
        auto lower = [](const std::string& s) {
          std::unique_ptr<gchar, decltype(&g_free)> l(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())),
                                                      &g_free);
          return l ? std::string(l.get()) : s;
        };
        auto upper = [](const std::string& s) {
          std::unique_ptr<gchar, decltype(&g_free)> u(g_utf8_strup(s.data(), static_cast<gssize>(s.size())),
                                                      &g_free);
          return u ? std::string(u.get()) : s;
        };
        const std::string q_lower = lower(q), q_upper = upper(q);
        Json rows = Json::array();
        for (const Json* pp : order) {
          const Json& p = *pp;
          if (!p.is_object() || is_redacted(p)) continue;
          const auto groups = string_groups(p);
          const std::string st = member_status(p, today);
          if (group && std::find(groups.begin(), groups.end(), *group) == groups.end()) continue;
          if (status && *status != st) continue;
          if (!q.empty()) {
            const bool by_name = lower(text_of(p, "name")).find(q_lower) != std::string::npos;
            const bool by_code = upper(text_of(p, "asset")).find(q_upper) != std::string::npos;
            const std::string phone = digits_of(text_of(p, "phone"));
            const bool by_phone = four_digits && phone.ends_with(q);
            if (!by_name && !by_code && !by_phone) continue;
          }
          const std::string kind =
              p.contains("kind") && p["kind"].is_string() ? text_of(p, "kind") : "period";
          Json row = Json::object();
          row["code"] = text_of(p, "asset");
          row["name"] = text_of(p, "name");
          row["until"] = int_of(p, "expires");
          row["kind"] = kind;
          if (kind == "punch") {
            const std::int64_t total = int_of(p, "visits_total"), used = int_of(p, "visits_used");
            // Not below 0 when more visits were used than bought: 10 bought and 12 used leave 0.
            row["visits_left"] = used >= total ? 0 : total - used;
          } else {
            row["visits_left"] = nullptr;
          }
          row["groups"] = array_of_names(groups);
          row["status"] = st;
          rows.push_back(std::move(row));
          // The 31st match is collected only to learn that there are more. It is dropped below, so
          // 30 matches answer more = false and 31 answer 30 rows with more = true.
          if (rows.size() == 31) break;
        }
        const bool more = rows.size() > 30;
        if (more) rows.erase(rows.end() - 1);
        Json out = Json::object();
        out["results"] = std::move(rows);
        out["more"] = more;
        return out;
      });
}

// ---------------------------------------------------------------------------
// Redaction

Result<std::uint64_t> redact_expired_members(std::int64_t now, std::uint32_t retention) {
  // Blanks the personal data of members whose time ended at least this many months ago. The pass
  // itself stays, with its code, dates and visits.
  if (retention != 3 && retention != 6 && retention != 12)
    return fail(std::string(member_privacy::kBadMonths));
  std::lock_guard hold(STORE_LOCK);
  // Answered before load_for_change, so a missing book means nothing to do.
  if (book_now().error == ENOENT) return 0;
  auto book = load_for_change();
  if (!book) return fail(book.error());
  const std::int64_t today = lib::today_ymd(now);
  std::uint64_t count = 0;
  Json redacted_codes = Json::array();
  for (Json& p : *book) {
    if (!p.is_object()) continue;
    // A frozen pass is left alone however old it is.
    if (!is_redacted(p) && int_of(p, "frozen_at") <= 0) {
      std::int64_t end = 0;
      // A period pass ends at its expiry date. The others, and period passes without one, count
      // from the latest of last visit, last change and issue.
      if (text_of(p, "kind") == "period" && int_of(p, "expires") >= 1) {
        end = int_of(p, "expires");
      } else {
        std::int64_t last = 0;
        // The last entry is the newest, since apply_visit appends.
        if (auto v = p.find("visits"); v != p.end() && v->is_array() && !v->empty())
          last = jsonnum::as_i64(v->back()).value_or(0);
        last = std::max({last, int_of(p, "updated"), int_of(p, "issued")});
        if (last >= 1) end = lib::today_ymd(last);
      }
      // A date edited by hand may not exist, so it is checked before months are added to it. Both
      // sides are YYYYMMDD numbers, whose order is that of the calendar. An end of 0 means that no
      // date is known, and the pass is kept as it is.
      if (end != 0 && ymd_parts(end).ok() && today >= lib::add_months(end, retention)) {
        // Of the extra fields only the record of the consent survives.
        Json kept = Json::object();
        if (auto e = p.find("extra"); e != p.end() && e->is_object()) {
          if (auto a = e->find("consent_at"); a != e->end()) kept["consent_at"] = *a;
          if (auto v = e->find("consent_version"); v != e->end()) kept["consent_version"] = *v;
        }
        p["name"] = "";
        p["phone"] = "";
        p["note"] = "";
        p["memos"] = Json::array();
        p["groups"] = Json::array();
        p["extra"] = std::move(kept);
        p["redacted"] = true;
        p["redacted_at"] = now;
        ++count;
      }
    }
    // Collects passes redacted in earlier runs too, so a run that failed at the backup or the
    // tickets is completed by the next one.
    if (is_redacted(p) && p.contains("asset") && p["asset"].is_string()) redacted_codes.push_back(p["asset"]);
  }
  if (count > 0)
    if (auto saved = save(*book); !saved) return fail(saved.error());
  if (redacted_codes.empty()) return count;
  // The save above made the unredacted book the backup copy. This runs even when nothing new was
  // redacted, for the sake of an earlier run that stopped here.
  if (auto backup = rewrite_backup(*book); !backup) return fail(backup.error());
  std::vector<std::string> codes;
  for (const Json& c : redacted_codes)
    codes.push_back(c.get<std::string>());
  if (auto tickets = ticket::redact_member_names(codes); !tickets) return fail(tickets.error());
  return count;
}

// ---------------------------------------------------------------------------
// Commands

namespace {

MemberFields fields_of(std::string asset, std::string name, std::string phone, std::string kind,
                       std::int64_t expires, std::int64_t visits_total, std::string note, std::int64_t now) {
  MemberFields f;
  f.asset = std::move(asset);
  f.name = std::move(name);
  f.phone = std::move(phone);
  f.kind = std::move(kind);
  f.expires = expires;
  f.visits_total = visits_total;
  f.note = std::move(note);
  f.now = now;
  return f;
}

}  // namespace

// The argument names in the braces belong to the lambda's parameters by position, so both change
// together. Commands that read or write files are registered with sync_blocking or leave that work
// to the blocking pool.
void register_commands(lib::Table& table) {
  table.sync("member_number", {"root", "seed"},
             [](std::string root, std::string seed) { return Json(member_number(root, seed)); });
  table.task("unclaimed_numbers", {"root"}, [](std::string root) -> rt::Task<Result<Json>> {
    co_return co_await unclaimed_numbers(std::move(root));
  });
  table.task("rebuild_members", {"root", "nowUnix"},
             [](std::string root, std::int64_t now) { return rebuild_members(std::move(root), now); });
  table.sync_blocking("member_save",
                      {"asset", "name", "phone", "kind", "expires", "visitsTotal", "note", "nowUnix", "extra",
                       "consent", "consentVersion"},
                      [](std::string asset, std::string name, std::string phone, std::string kind,
                         std::int64_t expires, std::int64_t visits_total, std::string note, std::int64_t now,
                         std::optional<Json> extra, bool consent, std::optional<std::string> version) {
                        // Built once from the arguments. The save then gets extra as a pointer,
                        // null when the caller sent none.
                        const MemberFields f =
                            fields_of(std::move(asset), std::move(name), std::move(phone), std::move(kind),
                                      expires, visits_total, std::move(note), now);
                        return member_save(f, extra ? &*extra : nullptr, consent, version);
                      });
  table.sync_blocking("member_save_precheck", {"name", "phone", "extra", "consent", "consentVersion"},
                      [](std::string name, std::string phone, std::optional<Json> extra, bool consent,
                         std::optional<std::string> version) {
                        return member_save_precheck(name, phone, extra ? &*extra : nullptr, consent, version);
                      });
  table.sync_blocking("remove_member", {"asset"}, [](std::string asset) { return remove_member(asset); });
  table.sync_blocking("member_groups_assign", {"asset", "groups", "nowUnix"},
                      [](std::string asset, std::vector<std::string> groups, std::int64_t /*now*/) {
                        return member_groups_assign(std::move(asset), std::move(groups));
                      });
  register_visit_commands(table);
}

}  // namespace pass
