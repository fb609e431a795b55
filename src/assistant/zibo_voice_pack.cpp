/*
 * Downloads the pack's files one after another, resumes partial ones, and answers the commands
 * that start, watch, cancel or remove the pack. voice_download checks the description and the free
 * space, puts a Run into RUN and spawns download_task; that calls download_all, which takes each
 * Item through fetch_file, try_once and attempt_blocking. An empty string from those three means
 * success, any other text is a failure code. Commands and task share only RUN, LAST and the Run's
 * atomics, so a cancel is a flag that the transfer notices later. The task stores LAST before it
 * clears RUN, and sends the done event last.
 */
#include "assistant/zibo_voice_pack.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "assistant/zibo_tts.h"
#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/https.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace zibo_voice_pack {
namespace fs = std::filesystem;

// voice_remove takes LAST's mutex while holding this one; the other users hold one at a time. Code
// that needs both must lock RUN first, or it can deadlock with a removal.
Locked<std::shared_ptr<Run>> RUN;
Locked<std::optional<Json>> LAST;

namespace {

constexpr const char* kBuiltInManifest =
#include "assistant/zibo_voice_manifest.inc"
#include "common/json.h"
#include "common/json_in.h"
    ;

// Read size for hashing, 1,048,576 bytes, so memory use does not grow with the file.
constexpr std::size_t kHashBlock = 1u << 20;
// A record longer than this many bytes counts as no record, which bounds what record_matches
// accepts.
constexpr std::size_t kMaxRecord = 512;
constexpr std::uintmax_t kMaxManifest = 64 * 1024;
// Tries per file and per run, not per pack; fetch_file starts counting again for each Item.
constexpr int kAttempts = 3;
// Counts addresses asked, the first included, so at most four redirects are followed.
constexpr int kMaxVisits = 5;
constexpr std::string_view kRepoPath = "/supertone-oss-archive/supertonic-3/resolve";

// Guards the three replaceable values below, which commands and the download task may read while a
// setter writes.
std::mutex g_seam_mutex;
std::optional<std::string> g_manifest;  // under g_seam_mutex
std::optional<Settings> g_timing;       // under g_seam_mutex
Sender g_sender;                        // under g_seam_mutex
file_ops::Slot g_ops;

file_ops::Ops& ops() { return g_ops.get(); }

// The sender is copied under the lock and called after it is released, so a sender that itself
// reaches set_sender or settings() does not deadlock.
void send(const std::string& event, const Json& payload) {
  Sender sender;
  {
    std::lock_guard lock(g_seam_mutex);
    sender = g_sender;
  }
  if (sender) sender(event, payload);
}

Json failed(std::string_view reason) {
  Json out = Json::object();
  out["ok"] = false;
  out["reason"] = std::string(reason);
  return out;
}

// The shift turns bytes into whole MiB, rounding down: a need of 1,572,864 bytes (1.5 MiB) is
// reported as 1.
Json no_space(const NoSpace& n) {
  Json out = failed("nospace");
  out["need"] = n.need >> 20;
  out["have"] = n.have >> 20;
  return out;
}

Json ok_outcome() {
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

// True for an empty text as well, so parse_items tests the length before it asks.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Two digits per byte, high half first: the byte 0xAF becomes "af".
std::string lower_hex(const unsigned char* bytes, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Changes A to Z only, independent of the locale. Expected digests pass through here because
// lower_hex writes lower case and the comparisons are by exact text.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A running SHA-256.
class Digest {
 public:
  // The context is owned by this object and freed once; copying is deleted because two owners
  // would free it twice.
  Digest() : ctx_(EVP_MD_CTX_new()) { reset(); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  void update(std::string_view piece) { EVP_DigestUpdate(ctx_, piece.data(), piece.size()); }
  // Finishes the hash, so call it once per file; the context takes no further pieces until reset()
  // starts it again.
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return lower_hex(out, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The two facts that tie a record to one state of a file; a change in either makes the record
// stale.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// lstat: a link in the pack folder is never taken for one of our files.
std::optional<FileState> regular_state(const fs::path& path) {
  // Any lstat failure, a missing file included, reads the same as "not a regular file".
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds are joined into one integer: 5 s and 7 ns give 5,000,000,007. Whole
  // seconds alone would miss a rewrite within the same second.
  return FileState{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Any entry at the path, link or not, as lstat sees it.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Looks without following links, so a dangling link is removed too. A failed unlink is ignored;
// callers go on as if the path were free.
void remove_quietly(const fs::path& path) {
  if (exists_no_follow(path)) (void)ops().unlink(path);
}

// Feeds the first `length` bytes of a file into `digest`; false when the file
// cannot be opened (links refused) or is shorter.
bool hash_prefix(const fs::path& path, std::uint64_t length, Digest& digest) {
  // O_NOFOLLOW makes the open itself fail on a link, so a link swapped in after an earlier lstat
  // is still refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string block(kHashBlock, '\0');
  std::uint64_t left = length;
  bool good = true;
  while (left > 0) {
    // Never asks for more than is left, so bytes beyond `length` stay out of the digest even when
    // the file is longer.
    const ssize_t n = ::read(fd, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kHashBlock)));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early. The digest has then taken in part of the file and must be
    // reset or dropped, as try_once and is_final do.
    if (n <= 0) {
      good = false;
      break;
    }
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return good;
}

// record_matches builds this text again and compares it whole, so the record is never parsed.
// Changing a key or the layout invalidates the records already on disk, and fetch_file then hashes
// those files anew.
std::string record_text(const FileState& state, std::string_view sha256) {
  Json r = Json::object();
  r["size"] = state.size;
  r["mtime_ns"] = state.mtime_ns;
  r["sha256"] = std::string(sha256);
  return r.dump();
}

// Written after the rename, so a crash in between leaves a final file without
// a record, which the next run hashes again.
bool write_record(const fs::path& final_path, std::string_view sha256) {
  // The state is read from the file under its final name, since that is what record_matches will
  // look at later.
  const auto state = regular_state(final_path);
  if (!state) return false;
  const fs::path record = record_path(final_path);
  // The text goes through a ".tmp" neighbour that replaces the record, so a reader does not meet a
  // half-written one.
  fs::path temp = record;
  temp += ".tmp";
  return file_ops::replace(ops(), record, temp, record_text(*state, sha256), 0600, file_ops::Create::truncate)
      .has_value();
}

std::string trim_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/')
    base.remove_suffix(1);
  return std::string(base);
}

// Reports the bytes done to the Run and, throttled, to the windows.
class Progress {
 public:
  Progress(std::shared_ptr<Run> run, std::chrono::milliseconds every)
      : run_(std::move(run)), every_(every), last_(std::chrono::steady_clock::now()) {}

  // Adds a completed file to the base that report() counts from. Call it after the file's last
  // report, or its bytes would be counted twice.
  void finished_item(std::uint64_t size) { before_ += size; }

  // Takes the bytes done of the current file, not a difference. With 300 bytes in finished files
  // and 50 in this one, 350 is stored. The number falls back when a server ignores the range and
  // the file starts over.
  void report(std::uint64_t file_bytes) {
    const std::uint64_t done = before_ + file_bytes;
    run_->done.store(done);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // The Run is updated on every call, but an event goes out only after the interval has passed.
    // Reaching the total skips the throttle, so the windows do see the full count.
    if (now - last_ > every_ || done == run_->total) {
      last_ = now;
      Json p = Json::object();
      p["done"] = done;
      p["total"] = run_->total;
      send("zibo-voice-progress", p);
    }
  }

 private:
  std::shared_ptr<Run> run_;
  std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t before_ = 0;
};

// What one attempt needs of its surroundings.
struct Job {
  https::Client* client = nullptr;
  const Item* item = nullptr;
  std::string url;
  fs::path final_path;
  std::shared_ptr<Run> run;
  Progress* progress = nullptr;
  Settings settings;
};

// One GET with the range, following at most five addresses, only to https.
// Runs on a waiting thread; the body goes straight to the part file. Answers
// the failure's code, or nothing once the part is whole and renamed into place.

std::string attempt_blocking(Job& job, std::uint64_t have, Digest& digest) {
  // On entry `have` is the length of the part and `digest` has already taken in exactly those
  // bytes; both advance together with the file from here on.
  const Item& item = *job.item;
  const fs::path part = part_path(job.final_path);
  int fd = -1;
  std::string stop_code;  // why the body's reader stopped
  long first_status = 0;
  auto close_part = [&fd] {
    if (fd >= 0) (void)ops().close(fd);
    fd = -1;
  };
  auto open_part = [&](bool append) -> bool {
    // Never through a link, and never readable by others, whatever the umask.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return false;
    if (::fchmod(fd, 0600) != 0) {
      close_part();
      return false;
    }
    return true;
  };
  // Decides at the first piece (or at the end of an empty body) what the
  // status means for the part.
  auto begin_body = [&](long status) -> bool {
    first_status = status;
    // A 200 carries the whole file even if a range was asked for, so the old bytes are dropped and
    // length, digest and part restart at zero. Appending would put a second beginning behind the
    // first.
    if (status == 200) {
      have = 0;
      digest.reset();
      if (!open_part(false)) {
        stop_code = "io";
        return false;
      }
    } else if (status == 206 && have > 0) {
      // A 206 is accepted only when a range was asked for; the new bytes continue the part, hence
      // append mode.
      if (!open_part(true)) {
        stop_code = "io";
        return false;
      }
    } else {
      // Any other status, such as 404, must not reach the part file, so the body is refused before
      // anything is opened.
      stop_code = "network";
      return false;
    }
    job.progress->report(have);
    return true;
  };
  https::Limits limits;
  // Points at the flag inside the Run while sharing ownership of the Run, so the flag stays valid
  // as long as the client holds it.
  limits.cancel = std::shared_ptr<std::atomic<bool>>(job.run, &job.run->cancel);
  // Rounds up to whole seconds: 1,500 ms becomes 2 s. Rounding down would turn a limit below one
  // second into zero.
  limits.stall = std::chrono::ceil<std::chrono::seconds>(job.settings.stall);
  limits.on_body = [&](long status, std::string_view piece) -> bool {
    // first_status stays 0 until the first piece arrives, so the part is opened once and not
    // touched before a usable status is known.
    if (first_status == 0 && !begin_body(status)) return false;
    if (job.run->cancel.load()) {
      stop_code = "cancelled";
      return false;
    }
    // Tested before the write, so the part never outgrows the Item: with size 100 and 90 bytes
    // present, a piece of 11 is refused and one of 10 is taken.
    if (have + piece.size() > item.size) {
      stop_code = "mismatch";
      return false;
    }
    // Written first and hashed after, so the digest covers only bytes that the write reported as
    // stored.
    if (file_ops::write_all(ops(), fd, piece) != 0) {
      stop_code = "io";
      return false;
    }
    digest.update(piece);
    have += piece.size();
    job.progress->report(have);
    return true;
  };
  https::Headers headers;
  // The range is open-ended: with 40 bytes present, "bytes=40-" asks for everything from the 41st
  // byte on.
  if (have > 0) headers.emplace_back("range", "bytes=" + std::to_string(have) + "-");

  std::string url = job.url;
  std::expected<https::Response, https::Failure> answer = std::unexpected(https::Failure{});
  for (int visits = 1;; ++visits) {
    // The same headers go to each address, so a resumed transfer keeps its range across redirects.
    answer = job.client->get(url, headers, limits);
    if (!answer) break;
    const long s = answer->status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    if (!redirect || answer->location.empty() || visits >= kMaxVisits) break;
    // "insecure" is not among the codes fetch_file retries, so such a target ends the whole
    // download.
    if (!answer->location.starts_with("https://")) {
      close_part();
      return "insecure";
    }
    url = answer->location;
  }

  if (!answer) {
    close_part();
    // A cancel can show up as the client's own stage or through the reader's code; both remove the
    // part, so the next download of this file starts from zero.
    if (answer.error().stage == https::Stage::Cancelled || stop_code == "cancelled") {
      remove_quietly(part);
      return "cancelled";
    }
    if (answer.error().stopped) {
      // Too many bytes means that the part cannot be a prefix of the wanted file, so it goes.
      // After "io" or "network" it stays and can be resumed.
      if (stop_code == "mismatch") remove_quietly(part);
      return stop_code.empty() ? "network" : stop_code;
    }
    // A stall or a broken body: the part stays for the next attempt.
    return "network";
  }
  const long status = answer->status;
  // 416 means that the range starts outside the server's file, which is also the answer when the
  // part already has its full length. Removing the part lets the next attempt fetch without a
  // range; keeping it would repeat the same refusal.
  if (status == 416) {
    close_part();
    remove_quietly(part);
    return "network";
  }
  if (first_status == 0) {
    // No body came: an empty 200 or 206 still decides for the part.
    if ((status != 200 && status != 206) || !begin_body(status)) {
      close_part();
      return stop_code.empty() ? "network" : stop_code;
    }
  }
  // The data is flushed before the rename, so a crash cannot leave the final name on contents that
  // never reached the disk.
  if (ops().sync_file(fd) != 0) {
    close_part();
    return "io";
  }
  // A close can report a late write error, so its result counts. fd is cleared in either case,
  // because the number may already belong to another file.
  const int closed = ops().close(fd);
  fd = -1;
  if (closed != 0) return "io";
  // Length and digest are checked while the file still has its ".part" name. A bad part is
  // deleted, since resuming it would end in the same mismatch.
  if (have != item.size || digest.hex() != ascii_lower(item.sha256)) {
    remove_quietly(part);
    return "mismatch";
  }
  if (ops().rename(part, job.final_path) != 0) return "io";
  (void)ops().sync_dir(job.final_path.parent_path());
  // The record comes last. If it fails the file is final but unrecorded, and the next run hashes
  // it instead of fetching it.
  if (!write_record(job.final_path, ascii_lower(item.sha256))) return "io";
  return {};
}

// Prepares the resume state, then hands over to attempt_blocking. The disk is looked at afresh for
// each attempt, so bytes saved by a broken transfer count in the next one.
rt::Task<std::string> try_once(Job& job) {
  const fs::path part = part_path(job.final_path);
  std::uint64_t have = 0;
  if (exists_no_follow(part)) {
    const auto state = regular_state(part);
    // A link, a folder or a part longer than the Item cannot be resumed. A part of exactly the
    // Item's size is kept.
    if (!state || state->size > job.item->size) {
      remove_quietly(part);
    } else {
      have = state->size;
    }
  }
  auto digest = std::make_shared<Digest>();
  if (have > 0) {
    // SHA-256 needs all bytes in order, so the stored ones are fed in before new ones follow. If
    // they cannot be read, the digest is reset and the file starts from zero.
    auto hashing = [&part, have, digest] {
      if (hash_prefix(part, have, *digest)) return true;
      digest->reset();
      remove_quietly(part);
      return false;
    };
    try {
      if (!co_await rt::blocking(std::move(hashing))) have = 0;
    } catch (...) {
      co_return std::string("io");
    }
  }
  auto transfer = [&job, have, digest] { return attempt_blocking(job, have, *digest); };
  co_return co_await rt::waiting(std::move(transfer));
}

// Settles one file: accepts what is on disk if it checks out, otherwise downloads it in up to
// three attempts. Files done by an earlier run are thereby skipped.
rt::Task<std::string> fetch_file(Job& job) {
  const Item& item = *job.item;
  const fs::path parent = job.final_path.parent_path();
  auto made = atomic_file::make_dirs(parent);
  if (!made) co_return std::string("io");
  const std::string sha = ascii_lower(item.sha256);
  auto checking = [&job, &item, &sha]() -> bool {
    // A file checked before and unchanged since is not read again; one
    // whose change time moved is hashed afresh.
    if (record_matches(job.final_path, sha)) return true;
    // Right contents without a matching record, for example after the file was copied, cost one
    // hashing and a new record, not a download.
    if (is_final(job.final_path, item)) return write_record(job.final_path, sha);
    // The record goes before the file, so an interruption between the two cannot leave a record
    // without its file.
    remove_quietly(record_path(job.final_path));
    remove_quietly(job.final_path);
    return false;
  };
  bool final_now = false;
  try {
    final_now = co_await rt::blocking(std::move(checking));
  } catch (...) {
    co_return std::string("io");
  }
  if (final_now) {
    // Reports the full size, so a skipped file moves the progress just as a downloaded one does.
    job.progress->report(item.size);
    co_return std::string();
  }
  std::string last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (job.run->cancel.load()) co_return std::string("cancelled");
    last = co_await try_once(job);
    if (last.empty()) co_return last;
    // Only these two codes can turn out differently on another try. "io", "cancelled" and
    // "insecure" end the file at once.
    if (last != "network" && last != "mismatch") co_return last;
    // Three attempts have two pauses; none follows the last one.
    if (attempt < kAttempts) co_await rt::sleep(job.settings.pause);
  }
  co_return last;
}

// The download, then the finish every task ends with.
rt::Task<void> download_task(fs::path folder, Bundle bundle, std::shared_ptr<Run> run, Settings s) {
  Json outcome;
  try {
    // An exception becomes the "io" outcome here. If it escaped, RUN would stay set and later
    // downloads would be told "busy".
    outcome = co_await download_all(folder, std::move(bundle), run, std::move(s));
  } catch (...) {
    outcome = failed("io");
  }
  {
    // LAST is filled before RUN is cleared. pack_status reads them in the opposite order, so once
    // it sees no running download, the outcome is already there.
    std::lock_guard lock(LAST.mutex);
    LAST.value = outcome;
  }
  {
    std::lock_guard lock(RUN.mutex);
    // Clears the slot only if it still holds this task's own Run.
    if (RUN.value == run) RUN.value.reset();
  }
  send("zibo-voice-done", outcome);
}

}  // namespace

// Picks the first that is set: the test text, the file named by the environment, the built-in
// text. An unreadable file gives an empty text and does not fall through to the built-in one.
std::string manifest_text() {
  {
    std::lock_guard lock(g_seam_mutex);
    if (g_manifest) return *g_manifest;
  }
  if (const auto& file = run_time_manifest()) return *file;
  return std::string(kBuiltInManifest);
}

const std::optional<std::string>& run_time_manifest() {
  // Read once: the description must not change under a running download.
  static const std::optional<std::string> text = []() -> std::optional<std::string> {
    const std::string path = https::setting("SABLEWICK_VOICE_MANIFEST_FILE", "");
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxManifest) return std::string();  // fails every check: "manifest"
    auto read = atomic_file::read(path);
    return read ? *read : std::string();
  }();
  return text;
}

void set_manifest_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(g_seam_mutex);
  g_manifest = std::move(text);
}

// Walks the TTS table, not the manifest, so the Items have the table's order and extra manifest
// entries are ignored. If a path is listed twice, the first entry counts.
std::expected<Bundle, std::string> parse_items(std::string_view manifest) {
  Json m = json_in::read(manifest);
  if (m.is_discarded() || !m.is_object()) return std::unexpected(std::string("manifest"));
  Bundle out;
  const auto rev = m.find("sourceRevision");
  // Seven characters is the least accepted length. Allowing hexadecimal digits only also keeps
  // slashes and dots out of the address download_all builds from the revision.
  if (rev == m.end() || !rev->is_string() || rev->get_ref<const std::string&>().size() < 7 ||
      !is_hex(rev->get_ref<const std::string&>()))
    return std::unexpected(std::string("revision"));
  out.revision = rev->get<std::string>();
  const auto files = m.find("files");
  if (files == m.end() || !files->is_array()) return std::unexpected(std::string("files"));
  for (const zibo_tts::File& f : zibo_tts::FILES()) {
    const Json* entry = nullptr;
    for (const Json& e : *files) {
      if (e.is_object() && e.contains("path") && e["path"].is_string() && e["path"].get_ref<const std::string&>() == f.path) {
        entry = &e;
        break;
      }
    }
    if (entry == nullptr) return std::unexpected(std::string("missing-in-manifest"));
    const auto sha = entry->find("sha256");
    if (sha == entry->end() || !sha->is_string() || sha->get_ref<const std::string&>().size() != 64)
      return std::unexpected(std::string("sha"));
    const auto size = entry->find("size");
    // The size must be a non-negative integer equal to the table's. A manifest and a table that
    // disagree are refused before any byte is fetched.
    if (size == entry->end() || !size->is_number_unsigned() || size->get<std::uint64_t>() != f.size)
      return std::unexpected(std::string("size-differs"));
    out.items.push_back(Item{std::string(f.path), sha->get<std::string>(), f.size});
    out.total += f.size;
  }
  return out;
}

std::expected<Bundle, std::string> bundled_items() { return parse_items(manifest_text()); }

fs::path pack_folder() { return paths::app_dir() / "zibo-voice"; }

fs::path part_path(const fs::path& final_path) {
  fs::path p = final_path;
  p += ".part";
  return p;
}

fs::path record_path(const fs::path& final_path) {
  fs::path p = final_path;
  p += ".ok";
  return p;
}

bool record_matches(const fs::path& final_path, std::string_view sha256) {
  const auto state = regular_state(final_path);
  if (!state) return false;
  const fs::path record = record_path(final_path);
  const auto rstate = regular_state(record);
  if (!rstate || rstate->size > kMaxRecord) return false;
  std::string text;
  if (ops().read(record, &text) < 0 || text.size() > kMaxRecord) return false;
  return text == record_text(*state, ascii_lower(sha256));
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return std::nullopt;
  const std::uint64_t blocks = v.f_bavail;
  const std::uint64_t size = v.f_frsize;
  // Tests by division, because the product could wrap around and make a huge volume look nearly
  // full.
  if (size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * size;
}

std::optional<NoSpace> check_space(const fs::path& folder, const std::vector<Item>& items, const FreeBytes& free) {
  std::uint64_t sum = 0;
  for (const Item& item : items) {
    const fs::path final_path = folder / item.path;
    const auto final_state = regular_state(final_path);
    // Compares length only, so this stays quick. A file of the right size but with wrong contents
    // is counted as present here and found out later by fetch_file.
    if (final_state && final_state->size == item.size) continue;
    const auto part = regular_state(part_path(final_path));
    const std::uint64_t have = part ? part->size : 0;
    // Counts what is still to come: an Item of 100 bytes with a part of 40 needs 60. A part longer
    // than the Item counts as 0, which avoids an unsigned wrap.
    const std::uint64_t need = item.size > have ? item.size - have : 0;
    sum = sum > std::numeric_limits<std::uint64_t>::max() - need ? std::numeric_limits<std::uint64_t>::max()
                                                                  : sum + need;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Half as much again is kept as reserve: 60 bytes to fetch require 90. Sums above a third of the
  // maximum saturate, since multiplying them by three could overflow.
  const std::uint64_t required = sum > kMax / 3 ? kMax : sum * 3 / 2;
  if (required == 0) return std::nullopt;
  (void)atomic_file::make_dirs(folder);
  const auto have = free ? free(folder) : std::nullopt;
  // An unknown amount of free space does not stop the download; a full disk would then surface as
  // "io" during writing.
  if (!have || *have >= required) return std::nullopt;
  return NoSpace{required, *have};
}

// The size is compared first, so a file of the wrong length is turned down without being read.
bool is_final(const fs::path& final_path, const Item& item) {
  const auto state = regular_state(final_path);
  if (!state || state->size != item.size) return false;
  Digest d;
  if (!hash_prefix(final_path, item.size, d)) return false;
  return d.hex() == ascii_lower(item.sha256);
}

Settings settings() {
  Settings s;
  {
    std::lock_guard lock(g_seam_mutex);
    // A test's Settings replace the timings only; the base is always computed afresh below.
    if (g_timing) s = *g_timing;
  }
  s.base = trim_slashes(https::setting("SABLEWICK_MODEL_HUB_BASE", SABLEWICK_MODEL_HUB_DEFAULT)) +
           std::string(kRepoPath);
  return s;
}

void set_timing_for_tests(std::optional<Settings> timing) {
  std::lock_guard lock(g_seam_mutex);
  g_timing = std::move(timing);
}

file_ops::Ops* use_file_ops(file_ops::Ops* o) { return g_ops.use(o); }

void set_sender(Sender sender) {
  std::lock_guard lock(g_seam_mutex);
  g_sender = std::move(sender);
}

// The parameters are taken by value because the coroutine outlives the call that started it. Files
// are fetched strictly one after another, and the first failure code ends the run; files already
// final stay for the next one.
rt::Task<Json> download_all(fs::path folder, Bundle bundle, std::shared_ptr<Run> run, Settings s) {
  if (!s.base.starts_with("https://")) co_return failed("insecure");
  auto space = [&folder, &bundle] { return check_space(folder, bundle.items, free_bytes); };
  if (auto short_of = co_await rt::blocking(std::move(space))) co_return no_space(*short_of);
  https::Options options;
  options.timeout = std::chrono::milliseconds(0);
  options.connect_timeout = s.connect;
  options.user_agent = "Sablewick-Desktop";
  // Redirects are followed by hand, so each target is checked before it is asked.
  options.follow_redirects = false;
  auto built = https::build(std::move(options));
  if (!built) co_return failed("network");
  https::Client client = std::move(*built);
  Progress progress(run, s.progress_every);
  // Sets the Run's count to 0. The throttle clock has only just started, so this normally sends no
  // event.
  progress.report(0);
  const std::string base = trim_slashes(s.base);
  for (const Item& item : bundle.items) {
    Job job;
    job.client = &client;
    job.item = &item;
    // The pinned revision is part of the address, so every file is asked for at the same revision.
    job.url = base + "/" + bundle.revision + "/" + item.path;
    job.final_path = folder / item.path;
    job.run = run;
    job.progress = &progress;
    job.settings = s;
    const std::string code = co_await fetch_file(job);
    if (!code.empty()) co_return failed(code);
    progress.finished_item(item.size);
  }
  // Asks the TTS module itself whether it finds everything, so success is reported only for a pack
  // that it accepts.
  auto checking = [&folder] { return zibo_tts::missing_in(folder); };
  const auto missing = co_await rt::blocking(std::move(checking));
  if (!missing.empty()) co_return failed("mismatch");
  co_return ok_outcome();
}

// Reads the disk, RUN and LAST one after another, not as a single snapshot. It looks at the file
// system, so register_commands runs it on a blocking thread.
Json pack_status() {
  Json out = Json::object();
  out["installed"] = zibo_tts::complete_root().has_value();
  std::error_code ec;
  const fs::path folder = pack_folder();
  out["removable"] = fs::is_directory(folder, ec) && !fs::is_empty(folder, ec) && !ec;
  // The shared pointer is copied out, so the Run stays alive for the reads below even if the task
  // ends meanwhile.
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(RUN.mutex);
    run = RUN.value;
  }
  out["downloading"] = run != nullptr;
  out["done"] = run ? run->done.load() : 0;
  if (run) {
    out["total"] = run->total;
  } else {
    const auto bundle = bundled_items();
    out["total"] = bundle ? bundle->total : 0;
  }
  std::optional<Json> last;
  {
    std::lock_guard lock(LAST.mutex);
    last = LAST.value;
  }
  out["last"] = last ? *last : Json(nullptr);
  return out;
}

// Starts the download and returns without waiting for it; the result arrives through LAST and the
// done event.
Json voice_download() {
  if (zibo_tts::complete_root()) {
    Json out = ok_outcome();
    out["already"] = true;
    return out;
  }
  auto bundle = bundled_items();
  if (!bundle) return failed("manifest");
  const fs::path folder = pack_folder();
  auto run = std::make_shared<Run>();
  run->total = bundle->total;
  {
    // The busy test, the space check and the filling of RUN happen under one lock, so two calls at
    // once cannot both start a task.
    std::lock_guard lock(RUN.mutex);
    if (RUN.value) return failed("busy");
    if (auto short_of = check_space(folder, bundle->items, free_bytes)) return no_space(*short_of);
    RUN.value = run;
  }
  {
    // Cleared before the task is spawned; clearing afterwards could wipe the outcome of a task
    // that failed at once.
    std::lock_guard lock(LAST.mutex);
    LAST.value.reset();
  }
  rt::spawn(download_task(folder, std::move(*bundle), run, settings()));
  Json out = ok_outcome();
  out["started"] = true;
  return out;
}

// Sets the flag and returns. RUN stays filled until the task has noticed and finished, so a new
// download is answered "busy" until then.
Json voice_cancel() {
  Json out = ok_outcome();
  std::lock_guard lock(RUN.mutex);
  if (RUN.value) {
    RUN.value->cancel.store(true);
  } else {
    out["idle"] = true;
  }
  return out;
}

// Refuses while a download runs, so the caller has to cancel and wait for the done event first. A
// folder that does not exist counts as removed.
rt::Task<Json> voice_remove() {
  auto job = []() -> Json {
    // RUN is held through the removal: a download started meanwhile would
    // write into the folder being deleted.
    std::lock_guard lock(RUN.mutex);
    if (RUN.value) return failed("busy");
    const fs::path folder = pack_folder();
    std::error_code ec;
    bool removed = true;
    // Does not follow links, so a link standing in for the folder is seen even when dangling, and
    // remove_all deletes the link and not its target.
    if (fs::symlink_status(folder, ec).type() != fs::file_type::not_found) {
      fs::remove_all(folder, ec);
      removed = !ec;
    }
    {
      std::lock_guard last(LAST.mutex);
      LAST.value.reset();
    }
    return removed ? ok_outcome() : failed("io");
  };
  co_return co_await rt::blocking(std::move(job));
}

// Status, download and removal touch the disk and therefore run through rt::blocking; cancel only
// sets a flag and answers directly.
void register_commands(lib::Table& table) {
  table.task("zibo_voice_pack_status", {}, []() -> rt::Task<Json> {
    auto job = [] { return pack_status(); };
    co_return co_await rt::blocking(std::move(job));
  });
  table.task("zibo_voice_download", {}, []() -> rt::Task<Json> {
    auto job = [] { return voice_download(); };
    co_return co_await rt::blocking(std::move(job));
  });
  table.task("zibo_voice_cancel", {}, []() -> rt::Task<Json> { co_return voice_cancel(); });
  table.task("zibo_voice_remove", {}, []() -> rt::Task<Json> { co_return co_await voice_remove(); });
}

}  // namespace zibo_voice_pack
