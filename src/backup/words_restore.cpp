/*
 * Backs a restore of the node's wallet from recovery words with the file work it needs: swapping
 * "wallet.dat" with the wallet set aside, saving how far the restore got, and passing the node its
 * configuration through a named pipe. The saved stage ties the parts together: write_saved stores
 * it, read_saved loads it, settle_after_crash corrects it against the files really in the node
 * folder, and can_now turns it into the actions open to the user. Text from pipe_conf goes to
 * feed_pipe, which writes it into the fifo a ConfPipe owns and wipes it.
 */
#include "backup/words_restore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"

namespace words_restore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFromWords = "wallet.dat.from-words-";
// Past this the node folder is full of leftovers, not of our names.
constexpr int kMaxSuffix = 1000;

// Uses lstat, so a dangling link counts as a taken name. A failed lstat reads as "not there",
// whatever the cause.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// The error text carries file names without their folders. Callers pick a free name first, yet
// still depend on the no-replace rename, since a file may appear between their look and the move.
Result<void> move_no_clobber(const fs::path& from, const fs::path& to) {
  if (auto moved = atomic_file::rename_no_replace(from, to); !moved)
    return fail("지갑 파일을 옮기지 못했습니다(" + text::path_text(from.filename()) + " → " +
                text::path_text(to.filename()) + "): " + moved.error().message());
  return {};
}

// The stamp is UTC with a resolution of one second: t = 0 gives
// "wallet.dat.from-words-19700101-000000". Two calls within a second return the same name, so
// callers add a suffix when it is taken.
std::string from_words_name(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%d-%02d%02d%02d",
                (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return std::string(kFromWords) + stamp;
}

// Two renames: the restored wallet moves out, then the old one moves in. A stop between them
// leaves no "wallet.dat" but the aside intact, and calling again skips the first rename and
// finishes the second. `kept_as` is written once the first rename succeeds, even if the second
// then fails; without a "wallet.dat" it is left untouched.
Result<void> undo_in(const fs::path& dir, std::string_view aside, const Clock& now, std::string* kept_as) {
  const Clock clock = now ? now : Clock([] { return std::time(nullptr); });
  // Judged before the name is joined to `dir`, because joining an absolute path would discard
  // `dir` altogether.
  if (!aside_name_ok(aside)) return fail("옛 지갑 이름이 올바르지 않아 되돌리지 않았습니다.");
  const fs::path wallet = dir / "wallet.dat";
  const fs::path kept = dir / std::string(aside);
  // Without the old wallet to bring back, moving the restored one away would
  // leave the node no wallet at all, and it would make a new empty one.
  struct stat st {};
  // lstat does not follow links, so a link under the aside's name is refused just as a folder is.
  if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("옛 지갑(" + std::string(aside) + ")이 노드 폴더에 없어 되돌리지 않았습니다. 노드 폴더를 확인해 주세요.");
  if (exists_no_follow(wallet)) {
    fs::path target = dir / from_words_name(clock());
    // The first clash gives "-2", the next "-3", up to "-1000"; if that is taken too, the undo
    // fails with nothing moved yet.
    for (int n = 2; exists_no_follow(target); ++n) {
      if (n > kMaxSuffix) return fail("지갑을 옆에 둘 이름을 찾지 못했습니다. 노드 폴더를 정리해 주세요.");
      target = dir / (from_words_name(clock()) + "-" + std::to_string(n));
    }
    if (auto moved = move_no_clobber(wallet, target); !moved) return moved;
    if (kept_as != nullptr) *kept_as = target.filename().string();
  }
  return move_no_clobber(kept, wallet);
}

// ---------------------------------------------------------------------------

std::optional<Saved> read_saved(const fs::path& data_folder) {
  // Stage and aside come from read_state, and without them there is no saved restore. The
  // remaining fields are lenient: one that is missing or of the wrong type becomes empty text or
  // false, or keeps the default of Saved, instead of failing the whole read.
  const auto state = read_state(data_folder);
  if (!state) return std::nullopt;
  const auto doc = atomic_file::read_json(data_folder / kStateFile);
  if (!doc || !doc->is_object()) return std::nullopt;
  Saved saved;
  saved.stage = state->stage;
  saved.aside = state->aside;
  auto text = [&](const char* key) {
    const auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    const auto it = doc->find(key);
    return it != doc->end() && it->is_boolean() && it->get<bool>();
  };
  saved.plan = text("plan");
  saved.network = text("network");
  saved.first_receive = text("first_receive");
  saved.first_change = text("first_change");
  saved.last_error = text("last_error");
  saved.agent_held = flag("agent_held");
  saved.aborted = flag("aborted");
  // A negative offset is not an unsigned number in the JSON library, so it is passed over here
  // instead of wrapping to a huge value.
  if (const auto it = doc->find("log_offset"); it != doc->end() && it->is_number_unsigned())
    saved.log_offset = it->get<std::uint64_t>();
  if (const auto it = doc->find("stage_at"); it != doc->end() && it->is_number_integer())
    saved.stage_at = static_cast<std::time_t>(it->get<std::int64_t>());
  if (const auto it = doc->find("aside_inode"); it != doc->end() && it->is_number_unsigned())
    saved.aside_inode = it->get<std::uint64_t>();
  return saved;
}

// Replaces the whole document, so the caller must pass a complete Saved; a field left at its
// default overwrites what was stored. An absent aside is stored as null. Keys must match those
// read_saved looks up.
Result<void> write_saved(const fs::path& data_folder, const Saved& saved) {
  nlohmann::json doc = {{"stage", saved.stage},
                        {"aside", saved.aside ? nlohmann::json(*saved.aside) : nlohmann::json(nullptr)},
                        {"plan", saved.plan},
                        {"network", saved.network},
                        {"first_receive", saved.first_receive},
                        {"first_change", saved.first_change},
                        {"agent_held", saved.agent_held},
                        {"log_offset", saved.log_offset},
                        {"aborted", saved.aborted},
                        {"last_error", saved.last_error},
                        {"stage_at", static_cast<std::int64_t>(saved.stage_at)},
                        {"aside_inode", saved.aside_inode}};
  if (auto written = atomic_file::write(data_folder / kStateFile, doc.dump(1), 0600); !written)
    return fail("되살리기 상태를 저장하지 못했습니다: " + written.error().message());
  return {};
}

// "prune" needs the whole trimmed value to be a number above zero: "550" gives "prune", while "0",
// "-1", "550x", an empty value and one too large for long long give "rescan". The answer matters
// later, as can_now offers no rescan under a "prune" plan.
std::string plan_for(std::optional<std::string_view> prune) {
  if (!prune) return "rescan";
  const std::string_view v = text::trim(*prune);
  long long n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() && n > 0 ? "prune" : "rescan";
}

// The pass phrase becomes one unescaped line in pipe_conf, so it may hold nothing that changes how
// such a line is read: "#" starts a comment, a line break ends the value, and blanks at either end
// would be trimmed off. The limit of 256 counts bytes, not characters. An empty one fits and means
// no pass phrase line.
bool passphrase_fits(std::string_view passphrase) {
  if (passphrase.size() > 256) return false;
  if (passphrase.find_first_of("#\n\r") != std::string_view::npos) return false;
  if (!passphrase.empty() && (text::trim(passphrase).size() != passphrase.size())) return false;
  return true;
}

std::optional<RescanProgress> rescan_progress(const fs::path& log, std::uint64_t offset) {
  constexpr std::uint64_t kTail = 64 * 1024;
  constexpr std::string_view kLine = "Still rescanning. At block ";
  std::FILE* f = std::fopen(log.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  struct stat st {};
  // Nothing was logged since `offset`, or the log is now shorter than it was then; either way
  // there is no progress to report.
  if (::fstat(::fileno(f), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= offset) {
    std::fclose(f);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Starts at `offset` or 64 KiB before the end, whichever is later, so older rescans are not
  // picked up and a big log stays cheap to poll. With size 200000, offset 100000 gives 134464 and
  // offset 150000 gives 150000.
  const std::uint64_t from = std::max(offset, size > kTail ? size - kTail : 0);
  std::string tail(size - from, '\0');
  const bool read = ::fseeko(f, static_cast<off_t>(from), SEEK_SET) == 0 &&
                    std::fread(tail.data(), 1, tail.size(), f) == tail.size();
  std::fclose(f);
  if (!read) return std::nullopt;
  // The last match is the newest progress line.
  const auto at = tail.rfind(kLine);
  if (at == std::string::npos) return std::nullopt;
  RescanProgress p;
  long long block = 0;
  double progress = 0;
  // Without a line break yet, the count is huge and substr cuts it to the end of the text.
  const std::string line = tail.substr(at, tail.find('\n', at) - at);
  if (std::sscanf(line.c_str(), "Still rescanning. At block %lld. Progress=%lf", &block, &progress) != 2)
    return std::nullopt;
  p.at_block = block;
  p.progress = progress;
  return p;
}

// The saved stage claims work in progress while the live flags show none, as after a crash or a
// restart.
bool interrupted(const Saved& saved, bool busy, bool rescan) {
  return (saved.stage == "stopping" && !busy) || (saved.stage == "rescanning" && !rescan);
}

// While work runs, abort is the one action that can be open, and it follows the live rescan, not
// the saved stage. Example: stage "rescanning" with nothing running, plan "rescan" and an aside
// present opens rescan, undo and close, but neither start nor check.
Can can_now(const Saved& saved, bool busy, bool rescan) {
  Can c;
  const std::string& s = saved.stage;
  const bool idle = !busy && !rescan;
  const bool stopped = interrupted(saved, busy, rescan);
  c.abort = rescan;
  if (!idle) return c;
  c.start = s.empty() || s == "closed" || s == "undone" || (s == "stopping" && stopped) || s == "set_aside" ||
            s == "creating" || s == "created";
  c.check = s == "created";
  c.rescan = saved.plan != "prune" && (s == "waiting_rescan" || (s == "rescanning" && stopped));
  // Undo needs an old wallet to bring back. "undoing" is in the list so that an undo cut short can
  // be run again.
  c.undo = saved.aside.has_value() &&
           (s == "set_aside" || s == "creating" || s == "created" || s == "waiting_rescan" ||
            s == "rescanning" || s == "rescanned" || s == "reindexing" || s == "undoing");
  c.close = (stopped && (s == "stopping" || s == "rescanning")) || s == "waiting_rescan" || s == "rescanned" ||
            s == "reindexing" || s == "undone";
  return c;
}

// ---------------------------------------------------------------------------

namespace {

// Shared by ConfPipe::make and sweep_pipes; the sweep finds leftover folders by this prefix alone.
constexpr std::string_view kPipePrefix = ".words-restore-";

// The key of a configuration line, as the node reads it: before "=", trimmed,
// after any "-"; empty for comments, sections and lines without "=".
std::string_view line_key(std::string_view line) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view key = text::trim(line.substr(0, eq));
  while (key.starts_with('-'))
    key.remove_prefix(1);
  return key;
}

// Matches the negated form too: "nolisten" is two characters longer than "listen" and ends in it.
// pipe_conf drops such lines so the user's settings cannot contradict those it appends; "wallet"
// is dropped with nothing put in its place.
bool restore_sets(std::string_view key) {
  for (std::string_view k : {"mnemonic", "mnemonicpassphrase", "bip44", "wallet", "connect", "listen", "dnsseed",
                             "upnp"}) {
    if (key == k || (key.size() == k.size() + 2 && key.starts_with("no") && key.substr(2) == k)) return true;
  }
  return false;
}

}  // namespace

// The result holds the recovery words in clear, so the caller must see it wiped; feed_pipe does
// that to the text it is given.
std::string pipe_conf(std::string_view conf_text, std::string_view words, std::string_view passphrase) {
  static constexpr std::string_view kWordsKey = "bip44=1\nmnemonic=";
  static constexpr std::string_view kPassKey = "mnemonicpassphrase=";
  static constexpr std::string_view kTail = "connect=0\nlisten=0\ndnsseed=0\nupnp=0\n";
  // The kept lines, each with its line break.
  std::vector<std::string_view> kept;
  std::size_t size = 0;
  std::size_t at = 0;
  while (at < conf_text.size()) {
    auto end = conf_text.find('\n', at);
    // A last line without a break still gets one when copied, so the appended keys start on a line
    // of their own.
    if (end == std::string_view::npos) end = conf_text.size();
    const std::string_view line = conf_text.substr(at, end - at);
    at = end + 1;
    if (restore_sets(line_key(line))) continue;
    kept.push_back(line);
    size += line.size() + 1;
  }
  // This sum must cover everything appended below, each 1 being a line break. A new line added
  // there without its size here could make the text reallocate.
  size += kWordsKey.size() + words.size() + 1 + kTail.size();
  if (!passphrase.empty()) size += kPassKey.size() + passphrase.size() + 1;
  // All the room at once: a text that grew would free its old buffer with
  // the words still in it, out of reach of the wipe.
  std::string out;
  out.reserve(size);
  for (const std::string_view line : kept) {
    out.append(line);
    out.push_back('\n');
  }
  out += kWordsKey;
  out.append(words);
  out.push_back('\n');
  if (!passphrase.empty()) {
    out += kPassKey;
    out.append(passphrase);
    out.push_back('\n');
  }
  out += kTail;
  return out;
}

Result<ConfPipe> ConfPipe::make(const fs::path& app_folder) {
  std::string pattern = (app_folder / (std::string(kPipePrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("되살리기에 쓸 임시 폴더를 만들지 못했습니다: " + std::error_code(errno, std::generic_category()).message());
  ConfPipe pipe;
  // Set before the fifo is made, so that if mkfifo or chmod fails the destructor still removes the
  // folder.
  pipe.folder_ = pattern;
  pipe.fifo_ = pipe.folder_ / "conf";
  // mkfifo's mode is cut by the umask; chmod then sets exactly 0600.
  if (::mkfifo(pipe.fifo_.c_str(), 0600) != 0 || ::chmod(pipe.fifo_.c_str(), 0600) != 0)
    return fail("되살리기에 쓸 임시 통로를 만들지 못했습니다: " +
                std::error_code(errno, std::generic_category()).message());
  return pipe;
}

// Empties the source's paths, so its destructor returns early and does not delete the folder the
// new object now owns.
ConfPipe::ConfPipe(ConfPipe&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), fifo_(std::exchange(other.fifo_, {})) {}

ConfPipe::~ConfPipe() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// Waits for the node to open the fifo, then writes the whole text. `text` is wiped on every
// return, failures included, so a retry needs a freshly built one. `give_up` bounds the wait for a
// reader, not the writing.
Result<void> feed_pipe(const fs::path& fifo, std::string& text, const std::function<bool()>& reader_may_come,
                       std::chrono::steady_clock::time_point give_up) {
  struct Wipe {
    std::string& t;
    ~Wipe() { secret::wipe(t); }
  } wipe{text};
  int fd = -1;
  for (;;) {
    // Without a reader the open fails at once (ENXIO) instead of blocking.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENXIO && errno != EINTR)
      return fail("노드에 설정을 전하지 못했습니다: " + std::error_code(errno, std::generic_category()).message());
    if (!reader_may_come() || std::chrono::steady_clock::now() >= give_up)
      return fail(std::string("노드가 설정을 읽지 않았습니다."));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Once a reader is there, blocking writes are wanted: a full pipe then waits for the node to
  // drain it instead of failing with EAGAIN.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("노드에 설정을 전하지 못했습니다: " + std::error_code(errno, std::generic_category()).message());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

// A rename within one file system keeps the inode, which is how settle_after_crash recognises the
// old wallet under its new name. 0 stands for "missing or not a regular file".
std::uint64_t inode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

std::string kept_wallet_gone(const fs::path& dir, std::string_view aside) {
  std::string said = "옆에 남겨 둔 옛 지갑(" + std::string(aside) + ")이 노드 폴더에 없어 되돌리지 못했습니다. ";
  said += exists_no_follow(dir / "wallet.dat")
              ? "지금 노드의 wallet.dat 은 복구 단어로 만든 지갑 그대로입니다. "
              : "지금 노드 폴더에는 wallet.dat 도 없습니다. ";
  said += "옛 지갑 파일을 그 이름으로 노드 폴더에 다시 놓은 뒤 되돌려 주세요.";
  return said;
}

// Returns the stage to go on from, judged by which files exist. An empty stage means the old
// wallet was not moved yet, so can_now offers a plain start; "undone" means the undo had in fact
// finished. Combinations not handled here return the saved stage unchanged, such as "undoing" with
// the aside still present, where undo_in can simply be run again.
Result<std::string> settle_after_crash(const fs::path& dir, const Saved& saved, const Clock& now) {
  const Clock clock = now ? now : Clock([] { return std::time(nullptr); });
  const std::string& s = saved.stage;
  const bool wallet = exists_no_follow(dir / "wallet.dat");
  const bool kept = saved.aside && exists_no_follow(dir / *saved.aside);
  if (saved.aside && !kept && wallet) {
    if (s == "set_aside") return std::string();
    // The undo's last move puts the aside itself at "wallet.dat": any other
    // file there is the restored wallet, and the old one is gone.
    if (s == "undoing") {
      // A saved inode of 0 means it is unknown, so it must not count as a match, since inode_of
      // also returns 0 on failure.
      if (saved.aside_inode != 0 && inode_of(dir / "wallet.dat") == saved.aside_inode) return std::string("undone");
      return fail(kept_wallet_gone(dir, *saved.aside));
    }
  }
  // With the old wallet safely aside, the "wallet.dat" present is moved to a from-words name
  // rather than deleted, which frees the name for the creation to run again.
  if ((s == "set_aside" || s == "creating") && kept && wallet) {
    fs::path target = dir / from_words_name(clock());
    for (int n = 2; exists_no_follow(target); ++n) {
      if (n > kMaxSuffix) return fail("지갑을 옆에 둘 이름을 찾지 못했습니다. 노드 폴더를 정리해 주세요.");
      target = dir / (from_words_name(clock()) + "-" + std::to_string(n));
    }
    if (auto moved = move_no_clobber(dir / "wallet.dat", target); !moved) return std::unexpected(moved.error());
  }
  return s;
}

// Must not run while a ConfPipe is in use, as it would remove that pipe's folder as well. Errors
// are ignored: a folder that cannot be listed ends the loop, and an entry that cannot be removed
// is left.
void sweep_pipes(const fs::path& app_folder) {
  const std::string state_temporary = std::string(kStateFile) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(app_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code gone;
    // A save cut short by a kill; the saved state itself is whole.
    if (name.starts_with(state_temporary)) {
      fs::remove(it->path(), gone);
      continue;
    }
    if (!name.starts_with(kPipePrefix)) continue;
    // A link bearing the prefix is left alone; just real folders are removed with their contents.
    if (it->is_directory(gone) && !it->is_symlink(gone)) fs::remove_all(it->path(), gone);
  }
}

}  // namespace words_restore
