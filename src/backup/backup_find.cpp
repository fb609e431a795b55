/*
 * Looks through the given places for backup folders and archive files and answers with those it
 * accepts and those it refuses, each refusal with a reason. Search walks a place's root and the
 * known backup folders below it, sending each name to generation() or archive(), which check the
 * contents and not just the name. Accepted items and rejects gather in the one Search object,
 * whose scanned set keeps a folder from being read twice. find() then sorts the items and passes
 * them to thin(), which depends on that order because the first item met for a given content fixes
 * the position in the list.
 */
#include "backup/backup_find.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace backup_find {
namespace {

namespace fs = std::filesystem;

// The folder names backups are kept under, now and under the old names; the
// same five are looked for inside each other, one level deep.
constexpr std::array<std::string_view, 5> kBackupFolders = {
    "Sablewick-Backup", "ZULTOVezav-Backup", "ZULTOVezav-백업", "Sablewick Desktop 백업", "Zulto Dirad 백업",
};

// Both names go into an item's "scheme", and rank() compares against this one, so the text and the
// ranking must change together.
constexpr std::string_view kCurrent = "sablewick";
constexpr std::string_view kLegacy = "zultoraven";
// Compared with the whole head kept in a Digest, so the two lengths must agree for a match to be
// possible.
constexpr std::string_view kLockMagic = "ZTRLOCK1";
constexpr std::array<unsigned char, 4> kZipMagic = {0x50, 0x4B, 0x03, 0x04};
// A file of exactly this size is still accepted; one byte more is refused.
constexpr std::uint64_t kMaxArchive = 4'294'967'296ULL;
// A receipt is a few hundred bytes; one far larger is not ours.
constexpr std::size_t kMaxReceipt = 64 * 1024;

constexpr std::string_view kNotRegular = "일반 파일이 아닙니다.";
constexpr std::string_view kEmpty = "빈 파일입니다.";
constexpr std::string_view kTooLarge = "백업 크기가 4 GB를 넘습니다.";
constexpr std::string_view kUnreadable = "파일을 읽지 못했습니다.";
constexpr std::string_view kNotLocked = "잠근 백업 형식이 아닙니다. 파일이 손상됐을 수 있습니다.";
constexpr std::string_view kNotBackup = "백업 파일 형식이 아닙니다.";
constexpr std::string_view kReceiptDiffers = "완료 영수증과 내용이 다릅니다.";
constexpr std::string_view kNoReceipt = "완료 영수증이 없습니다. 끝까지 저장되지 않은 백업일 수 있습니다.";
constexpr std::string_view kRecordDiffers = "백업 내용이 완료 기록과 다릅니다.";
constexpr std::string_view kNoRecord = "완료 기록이 없는 폴더입니다.";

// substr() shortens itself when the text is shorter than the prefix, so that case is just unequal.
bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool ends_with(std::string_view s, std::string_view e) {
  // The length test must come first: the subtraction is unsigned and would wrap round for a text
  // shorter than the ending.
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The scheme of a generation folder name: the prefix and exactly 16 hex digits.
std::optional<std::string_view> generation_scheme(std::string_view name) {
  for (auto [prefix, scheme] : {std::pair{std::string_view("Sablewick-"), kCurrent},
                                std::pair{std::string_view("ZULTOVezav-"), kLegacy}}) {
    if (!starts_with(name, prefix)) continue;
    const auto digits = name.substr(prefix.size());
    // "Sablewick-0123456789abcdef" passes, with digits in either case; "Sablewick-2024" has only
    // four and is no generation. The answer points at a constant, not into the name, so it
    // outlives the name.
    if (digits.size() == 16 && std::all_of(digits.begin(), digits.end(), is_hex)) return scheme;
  }
  return std::nullopt;
}

enum class Ending { locked, plain };

struct ArchiveName {
  std::string_view scheme;
  Ending ending;
};

// The scheme and form an archive file name promises, or nothing for a name
// that is not one of ours.
std::optional<ArchiveName> archive_name(std::string_view name) {
  std::string_view scheme;
  // Either a dash or a dot may follow the program's name, so "Sablewick.zip" is taken as well as
  // "Sablewick-2024-05-01.zip", but "Sablewick2.zip" is not.
  if (starts_with(name, "Sablewick-") || starts_with(name, "Sablewick."))
    scheme = kCurrent;
  else if (starts_with(name, "ZULTOVezav-") || starts_with(name, "ZULTOVezav."))
    scheme = kLegacy;
  else
    return std::nullopt;
  if (ends_with(name, ".zip.ztlock")) return ArchiveName{scheme, Ending::locked};
  // The old program's locked ending; the current one never wrote it.
  if (ends_with(name, ".zip.잠김")) {
    if (scheme == kCurrent) return std::nullopt;
    return ArchiveName{scheme, Ending::locked};
  }
  if (ends_with(name, ".zip")) return ArchiveName{scheme, Ending::plain};
  return std::nullopt;
}

std::uint64_t seconds_of(const struct stat& st) {
  // Times before 1970 become 0; cast straight to unsigned they would turn into huge numbers and
  // sort as the newest.
  return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
}

// Modification time following links; 0 when it cannot be read.
std::uint64_t mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return seconds_of(st);
}

// Does not follow links, so a dangling link still counts as present. In generation() that leads to
// the completeness check and not to the branch for folders without a record.
bool has_entry(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  // A path that cannot be resolved, such as a file since removed, stands for itself, so repeats of
  // it are still caught by their text.
  return ec ? p : c;
}

using Fd = unique_fd::Fd;

// "missing" also covers a receipt that cannot be opened or read, or that is not a regular file;
// the archive is then treated as having none.
enum class ReceiptRead { missing, too_large, read };

// The receipt's text when it is a readable regular file of a plausible size.
ReceiptRead read_receipt(const fs::path& p, std::string& out) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return ReceiptRead::missing;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReceiptRead::missing;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReceipt) return ReceiptRead::too_large;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReceiptRead::missing;
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    // Checked again while reading, because the file may have grown since its length was taken.
    if (out.size() > kMaxReceipt) return ReceiptRead::too_large;
  }
  return ReceiptRead::read;
}

// Accepts a whole number held as either signed or unsigned: a signed 5 gives 5, while -1, 2.0 and
// text give nothing.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> member_at(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto at = item.find("at");
  if (at == item.end()) return std::nullopt;
  return non_negative(*at);
}

bool member_is(const Json& item, const char* key, std::string_view value) {
  if (!item.is_object()) return false;
  const auto v = item.find(key);
  return v != item.end() && v->is_string() && v->get_ref<const std::string&>() == value;
}

// Current before legacy, then complete before not: as a number, higher first.
int rank(const Json& item) {
  // "app" is taken as current too. The sums are 3 for current and complete, 2 for current only, 1
  // for legacy and complete, 0 for neither, so an unverified current item still outranks a
  // complete legacy one.
  const bool current = member_is(item, "scheme", kCurrent) || member_is(item, "scheme", "app");
  const bool complete = member_is(item, "verification", "complete");
  return (current ? 2 : 0) + (complete ? 1 : 0);
}

// Serves only as the last tie-break in order(); an item without a path sorts as the text "null".
std::string path_json(const Json& item) {
  if (!item.is_object()) return "null";
  const auto p = item.find("path");
  return p == item.end() ? "null" : p->dump();
}

std::string path_value_text(const Json& item) {
  if (!item.is_object()) return {};
  const auto p = item.find("path");
  return p != item.end() && p->is_string() ? p->get<std::string>() : std::string();
}

// Holds the caller's check by reference, so a Search must not outlive it.
struct Search {
  const CompleteCheck& complete;
  Json items = Json::array();
  Json rejected = Json::array();
  std::set<fs::path> scanned;

  void generation(const fs::path& path, const std::string& name, std::string_view scheme,
                  const std::string& place) {
    struct stat st {};
    // Links are not followed, so a link named like a generation is passed over without a reject
    // entry, as is a plain file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const std::string path_text = text::path_text(path);
    std::string_view verification;
    if (has_entry(path / ".backup-complete.json")) {
      // With no check supplied, a folder that carries a completion record is refused: completeness
      // has to be confirmed, not assumed from the record being there.
      if (!complete || !complete(path)) return reject(rejected, path_text, place, kRecordDiffers);
      verification = "complete";
    } else if (scheme == kCurrent) {
      // The two schemes differ here: a current folder must have its record, while a legacy one is
      // accepted on holding a regular wallet.dat and is marked "legacy". A legacy folder without a
      // wallet is dropped silently.
      return reject(rejected, path_text, place, kNoRecord);
    } else {
      if (!is_regular(path / "wallet.dat")) return;
      verification = "legacy";
    }
    const std::uint64_t at = mtime_of(path);
    Json item = Json::object();
    item["kind"] = "folder";
    item["path"] = path_text;
    item["name"] = text::utf8_lossy(name);
    item["place"] = place;
    item["scheme"] = std::string(scheme);
    item["previous"] = false;
    item["locked"] = false;
    item["at"] = at;
    item["day"] = backup::day_text(static_cast<std::int64_t>(at));
    item["verification"] = std::string(verification);
    items.push_back(std::move(item));
  }

  // A name that is not ours, or a file that has vanished, is passed over silently; from there on a
  // failure is listed with its reason. The cheap checks on type and size come before the digest,
  // which has to read the whole file.
  void archive(const fs::path& path, const std::string& name, const std::string& place) {
    const auto promised = archive_name(name);
    if (!promised) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    const std::string path_text = text::path_text(path);
    if (!S_ISREG(st.st_mode)) return reject(rejected, path_text, place, kNotRegular);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return reject(rejected, path_text, place, kEmpty);
    if (size > kMaxArchive) return reject(rejected, path_text, place, kTooLarge);
    // The very file just looked at: a link or a fifo swapped in meanwhile is
    // neither followed nor waited on.
    std::optional<Digest> d;
    {
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      struct stat opened {};
      if (fd.get() >= 0 && ::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode))
        d = digest_fd(fd.get());
    }
    if (!d) return reject(rejected, path_text, place, kUnreadable);
    const std::string_view head(reinterpret_cast<const char*>(d->head.data()), d->head.size());
    // What the bytes say decides "locked", not the name. A ".zip" that begins with the lock mark
    // is accepted and reported as locked, while a locked ending without the mark is refused.
    const bool locked = head == kLockMagic;
    if (promised->ending == Ending::locked && !locked) return reject(rejected, path_text, place, kNotLocked);
    if (promised->ending == Ending::plain && !locked &&
        !std::equal(kZipMagic.begin(), kZipMagic.end(), d->head.begin()))
      return reject(rejected, path_text, place, kNotBackup);

    std::optional<std::uint64_t> at;
    std::optional<std::string> day;
    std::string_view verification = "legacy";
    std::string receipt_text;
    switch (read_receipt(backup::receipt_path(path), receipt_text)) {
      case ReceiptRead::too_large:
        return reject(rejected, path_text, place, kReceiptDiffers);
      case ReceiptRead::missing:
        // Current archives need a receipt to count as finished; a legacy one without it goes on as
        // "legacy".
        if (promised->scheme == kCurrent) return reject(rejected, path_text, place, kNoReceipt);
        break;
      case ReceiptRead::read: {
        const Json receipt = json_in::read(receipt_text);
        if (!receipt.is_object()) return reject(rejected, path_text, place, kReceiptDiffers);
        const auto rsize = receipt.find("size");
        const auto rsha = receipt.find("sha256");
        // A size that is missing, negative or not a whole number yields nothing from
        // non_negative(), which compares unequal to the real size and so rejects. The size is held
        // against the bytes actually digested, not the length seen earlier.
        if (rsize == receipt.end() || non_negative(*rsize) != d->size || rsha == receipt.end() ||
            !rsha->is_string() || rsha->get_ref<const std::string&>() != d->sha256)
          return reject(rejected, path_text, place, kReceiptDiffers);
        verification = "complete";
        // An unusable "at" or "day" does not reject the archive, since the digest already matched;
        // the fallbacks below fill it in.
        if (const auto rat = receipt.find("at"); rat != receipt.end()) at = non_negative(*rat);
        if (const auto rday = receipt.find("day"); rday != receipt.end() && rday->is_string())
          day = rday->get<std::string>();
        break;
      }
    }
    if (!at) at = seconds_of(st);
    // Derived from the time just settled, so that the two agree: an "at" of 86400 gives
    // "1970-01-02".
    if (!day) day = backup::day_text(static_cast<std::int64_t>(*at));
    // Judged by the name alone: "Sablewick-previous.zip" contains "-previous." and is flagged.
    const bool previous =
        name.find("-previous.") != std::string::npos || name.find("-이전.") != std::string::npos;
    Json item = Json::object();
    item["kind"] = "file";
    item["path"] = path_text;
    item["name"] = text::utf8_lossy(name);
    item["place"] = place;
    item["scheme"] = std::string(promised->scheme);
    item["previous"] = previous;
    item["locked"] = locked;
    item["size"] = d->size;
    item["sha256"] = d->sha256;
    item["at"] = *at;
    item["day"] = *day;
    item["verification"] = std::string(verification);
    items.push_back(std::move(item));
  }

  void folder(const fs::path& dir, std::size_t position, const std::string& place) {
    // The resolved path is remembered, so a folder reached again through a link or from another
    // place is read once, under the label of the place that came first.
    if (!scanned.insert(canonical_or_self(dir)).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    // Listed whole and by name first, so the rejects come in the same order every call.
    std::vector<std::string> names;
    // A failure partway ends the listing, but the names gathered so far are still examined.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const fs::path path = dir / name;
      if (const auto scheme = generation_scheme(name))
        generation(path, name, *scheme, place);
      else if (position != 0)
        archive(path, name, place);
    }
  }

  void place(const Place& p) {
    const auto& [label, root] = p;
    if (!is_dir(root)) return;
    // The root has to stay first, as folder() tells it by index 0. Each existing backup folder is
    // followed by those inside it, so a place yields at most 1 + 5 + 25 = 31 folders.
    std::vector<fs::path> list{root};
    for (const auto name : kBackupFolders) {
      const fs::path outer = root / fs::path(std::string(name));
      if (!is_dir(outer)) continue;
      list.push_back(outer);
      for (const auto inner : kBackupFolders)
        if (const fs::path in = outer / fs::path(std::string(inner)); is_dir(in)) list.push_back(in);
    }
    for (std::size_t i = 0; i < list.size(); ++i)
      folder(list[i], i, label);
  }
};

// Newest first, then the better rank, then by path; stable.
void order(std::vector<Json>& items) {
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const auto at_a = member_at(a), at_b = member_at(b);
    // Items without a usable time go after those that have one.
    if (at_a.has_value() != at_b.has_value()) return at_a.has_value();
    if (at_a && *at_a != *at_b) return *at_a > *at_b;
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra > rb;
    return path_json(a) < path_json(b);
  });
}

// One item per file and per content: the same path (once canonical) is kept
// once, and copies of the same bytes collapse into the best-ranked one, which
// names the others in "also".
Json thin(std::vector<Json> sorted) {
  Json out = Json::array();
  std::set<fs::path> walked;
  std::map<std::string, std::size_t> by_sha;
  for (auto& item : sorted) {
    // Items lacking a string path all read as the empty path, so just the first of them is kept.
    const fs::path p = path_value_text(item);
    if (!walked.insert(canonical_or_self(p)).second) continue;
    const auto sha = item.is_object() ? item.find("sha256") : item.end();
    if (item.is_object() && sha != item.end() && sha->is_string()) {
      const std::string key = sha->get<std::string>();
      if (const auto kept_at = by_sha.find(key); kept_at != by_sha.end()) {
        Json& kept = out[kept_at->second];
        // Copied before the kept item can be overwritten, since the replacement has to list this
        // path in its "also".
        const Json kept_path = kept.contains("path") ? kept["path"] : Json(nullptr);
        // Only a strictly better rank replaces, so among equals the earlier, newer item stays. The
        // winner takes over the same slot: if a legacy copy of rank 1 is at index 0 and an older
        // current copy of rank 3 follows, index 0 then holds the current one with the legacy path
        // in "also", and its "at" may be older than that of the item after it.
        if (rank(item) > rank(kept)) {
          Json also = Json::array();
          also.push_back(kept_path);
          if (const auto old = kept.find("also"); old != kept.end() && old->is_array())
            for (const auto& a : *old)
              also.push_back(a);
          item["also"] = std::move(also);
          kept = std::move(item);
        } else {
          const Json path = item.contains("path") ? item["path"] : Json(nullptr);
          if (!kept.contains("also")) kept["also"] = Json::array();
          if (kept["also"].is_array()) kept["also"].push_back(path);
        }
        continue;
      }
      // The index the item is about to get by the push below. It stays valid because entries are
      // replaced in place and never removed. Items without a digest, such as folders, are compared
      // by path only.
      by_sha.emplace(key, out.size());
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

Json find(const std::vector<Place>& places, const CompleteCheck& complete, Json known) {
  Search search{complete, Json::array(), Json::array(), {}};
  // Items already known join the sorting and thinning as they are, with no check of their files;
  // anything but an array is ignored.
  if (known.is_array()) search.items = std::move(known);
  for (const auto& p : places)
    search.place(p);
  std::vector<Json> items;
  items.reserve(search.items.size());
  for (auto& item : search.items)
    items.push_back(std::move(item));
  order(items);
  Json out = Json::object();
  out["items"] = thin(std::move(items));
  out["rejected"] = std::move(search.rejected);
  return out;
}

// Sets no limit on the bytes read, so a caller that wants one must test the size first, as
// archive() does. The descriptor remains the caller's to close.
std::optional<Digest> digest_fd(int fd) {
  Digest d;
  const auto sum = digest::sum_file(fd, std::numeric_limits<std::uint64_t>::max(), d.head.size());
  if (!sum) return std::nullopt;
  d.size = sum->size;
  std::copy(sum->head.begin(), sum->head.end(), d.head.begin());
  d.sha256 = hex::encode(std::span<const std::uint8_t>(sum->sha256.data(), sum->sha256.size()));
  return d;
}

std::optional<Digest> digest(const fs::path& file) {
  // Not blocking on a fifo: its open gives nothing to read, not a wait for a writer.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  return digest_fd(fd.get());
}

// A value that is not an array is replaced by an empty one first, so a caller may pass a null
// Json, but other contents would be lost.
void reject(Json& rejects, std::string_view path, std::string_view place, std::string_view why) {
  Json r = Json::object();
  r["path"] = std::string(path);
  r["place"] = std::string(place);
  r["why"] = std::string(why);
  if (!rejects.is_array()) rejects = Json::array();
  rejects.push_back(std::move(r));
}

}  // namespace backup_find
