/*
 * Decides who may run a restore, using three holds: the RESTORE_BUSY flag, a locked session file
 * in the data folder and a locked lock file in the node folder. RestoreOperation::begin takes the
 * first two and keeps them for the life of the returned object, while with_datadir_locked takes
 * all three around one job. Both guards keep their files open and can compare them again with what
 * the paths name now, since a lock on a replaced file keeps nobody out. Releases run in the
 * reverse of the taking order.
 */
#include "backup/restore_lock.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/words_restore.h"
#include "common/atomic_file.h"
#include "host/paths.h"

namespace recover {
namespace restore_lock {
namespace {

file_ops::Slot g_ops;

constexpr std::string_view kWordsRunning = "복구 단어로 지갑을 되살리는 중입니다. 끝나거나 되돌린 뒤 다시 시도해 주세요.";
constexpr std::string_view kOtherRestore = "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
constexpr std::string_view kSessionNotRegular = "복원 잠금 파일을 확인해 주세요.";
constexpr std::string_view kSessionHeld = "다른 Sablewick에서 복원이나 정리를 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";
constexpr std::string_view kSessionChanged = "복원 잠금 파일이 바뀌었습니다. 복원을 멈추고 앱을 다시 열어 주세요.";
// This text and kNotAlone end in a colon and a space because the system's message is appended to
// them.
constexpr std::string_view kFolderUnresolved = "노드 폴더를 확인하지 못했습니다. 폴더를 확인해 주세요: ";
constexpr std::string_view kNodeLockNotRegular = "노드 잠금 파일이 일반 파일이 아닙니다. 폴더를 확인해 주세요.";
constexpr std::string_view kNotAlone = "노드 폴더를 단독으로 사용할 수 없습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요: ";
constexpr std::string_view kGuardChanged =
    "노드 폴더나 잠금 파일이 바뀌었습니다. 복원을 멈췄습니다. 폴더를 확인한 뒤 다시 시도해 주세요.";
constexpr std::string_view kWalletElsewhere = "확인한 노드 폴더의 지갑만 되돌릴 수 있습니다. 폴더를 다시 확인해 주세요.";
constexpr std::string_view kWalletIsLock = "지갑과 잠금 파일이 같은 파일입니다. 다른 백업을 골라 주세요.";

// The file calls answer a failure as a negative errno, so -13 becomes error 13 here.
std::error_code code(int negated) { return {-negated, std::system_category()}; }

// Device and inode together tell whether two looks reached the same file, whatever path led there;
// two hard links to one file compare equal.
struct Identity {
  std::uint32_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity(const struct ::stat& st) {
  return {static_cast<std::uint32_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<struct ::stat, int> lstat_of(const Path& path) {
  struct ::stat st {};
  if (const int r = ops().stat_at(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW); r != 0) return std::unexpected(r);
  return st;
}

std::expected<struct ::stat, int> fstat_of(int fd) {
  struct ::stat st {};
  if (const int r = ops().fstat(fd, &st); r != 0) return std::unexpected(r);
  return st;
}

// `path`, looked at without following a final link, is the open file.
bool names_open_file(const Path& path, int fd) {
  // A failed look at either side counts as a mismatch, so a guard's check fails when it cannot
  // tell. same_file_at reports such a failure as an error instead.
  auto at = lstat_of(path);
  if (!at || S_ISLNK(at->st_mode)) return false;
  auto open = fstat_of(fd);
  return open && identity(*at) == identity(*open);
}

// Lock files are opened for reading and writing, made 0600 when missing,
// never truncated, never through a final link, and without blocking, so a
// pipe left at the name cannot hold the open.
int open_lock_file(int dir, const Path& name) {
  return ops().open_at(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
}

// The components that name a file: "." and empty ones (repeated or
// trailing separators) make no difference.
std::vector<std::string> components(const Path& p) {
  // "/n/./wallet.dat" and "/n//wallet.dat" both give "/", "n", "wallet.dat". A ".." is kept as it
  // stands, and no link is resolved.
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// The words restore under way, or its saved state saying it is in the middle
// (after a restart of the program in mid-restore).
bool words_restore_under_way(const Path& data_folder) {
  if (words_restore::BUSY.load() || words_restore::RESCAN.load()) return true;
  const auto state = words_restore::read_state(data_folder);
  if (!state) return false;
  return state->stage == "set_aside" || state->stage == "creating" || state->stage == "undoing";
}

}  // namespace

file_ops::Ops& ops() { return g_ops.get(); }
file_ops::Ops* use_file_ops(file_ops::Ops* o) { return g_ops.use(o); }

std::expected<void, std::error_code> lock(int fd) {
  if (const int r = ops().ofd_lock(fd); r != 0) return std::unexpected(code(r));
  return {};
}

std::expected<Fd, std::error_code> open_directory(const Path& path) {
  const int fd = ops().open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return std::unexpected(code(fd));
  // Owned from here on, so the failing returns below close the descriptor.
  Fd dir(fd);
  auto st = fstat_of(fd);
  if (!st) return std::unexpected(code(st.error()));
  if (!S_ISDIR(st->st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return dir;
}

std::expected<bool, std::error_code> same_file_at(int fd, const Path& path) {
  auto at = lstat_of(path);
  if (!at) return std::unexpected(code(at.error()));
  if (S_ISLNK(at->st_mode)) return false;
  auto open = fstat_of(fd);
  if (!open) return std::unexpected(code(open.error()));
  return identity(*at) == identity(*open);
}

std::string lock_error(const std::error_code& error) { return std::string(kNotAlone) + error.message(); }

// ---- The session lock ----

Result<RestoreSessionGuard> RestoreSessionGuard::acquire(const Path& folder) {
  // The data folder may hold keys and wallet records: new folders are 0700.
  if (auto made = atomic_file::make_dirs(folder); !made) return fail(lock_error(made.error()));
  std::error_code ec;
  // Resolved after the folder is made, because canonical needs an existing path. The guard keeps
  // this resolved path, so later checks look at the same place.
  const Path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return fail(lock_error(ec));
  const Path path = canonical / kSessionFile;
  const int fd = open_lock_file(AT_FDCWD, path);
  if (fd < 0) return fail(lock_error(code(fd)));
  Fd file(fd);
  auto st = fstat_of(fd);
  if (!st) return fail(lock_error(code(st.error())));
  // O_NOFOLLOW stops links only; a pipe or device at the name can still open, and is refused here
  // before it is locked.
  if (!S_ISREG(st->st_mode)) return fail(std::string(kSessionNotRegular));
  if (!lock(fd)) return fail(std::string(kSessionHeld));
  RestoreSessionGuard guard(std::move(file), path);
  // The name may have been given to another file between the open and the lock. Another program
  // would then lock the new file without meeting this lock, so the match is proved once the lock
  // is held.
  if (auto checked = guard.check(); !checked) return fail(checked.error());
  return guard;
}

Result<void> RestoreSessionGuard::check() const {
  if (!file_ || !names_open_file(path_, file_.get())) return fail(std::string(kSessionChanged));
  return {};
}

// ---- The node data folder's guard ----

Result<DataDirGuard> DataDirGuard::acquire(const Path& folder) {
  // Tried, not waited for: a second restore is refused at once while another guard holds the
  // mutex.
  std::unique_lock in_process(IN_PROCESS, std::try_to_lock);
  if (!in_process.owns_lock()) return fail(std::string(kOtherRestore));
  std::error_code ec;
  const Path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return fail(std::string(kFolderUnresolved) + ec.message());
  auto dir = open_directory(canonical);
  if (!dir) return fail(lock_error(dir.error()));
  // Through the folder's handle, so the lock file is the held folder's own.
  const int fd = open_lock_file(dir->get(), Path(kNodeLockFile));
  if (fd < 0) return fail(lock_error(code(fd)));
  Fd lock_file(fd);
  auto st = fstat_of(fd);
  if (!st) return fail(lock_error(code(st.error())));
  if (!S_ISREG(st->st_mode)) return fail(std::string(kNodeLockNotRegular));
  if (auto locked = lock(fd); !locked) return fail(lock_error(locked.error()));
  // Keeps the folder both as requested and as resolved; check() needs the two to notice a link
  // that now leads elsewhere.
  DataDirGuard guard(std::move(lock_file), std::move(*dir), folder, canonical, std::move(in_process));
  if (auto checked = guard.check(); !checked) return fail(checked.error());
  return guard;
}

// The descriptors go before the mutex, so the next guard taken in this process does not meet this
// one's files still open.
DataDirGuard::~DataDirGuard() {
  lock_file_.reset();
  dir_.reset();
  if (in_process_.owns_lock()) in_process_.unlock();
}

Result<void> DataDirGuard::check() const {
  std::error_code ec;
  // If the requested folder was a link to /a/node and now leads to /b/node, the resolved paths
  // differ. If /a/node itself was renamed and a new folder made there, the paths agree but the
  // identity comparison fails.
  const Path again = std::filesystem::canonical(requested_, ec);
  if (ec || again != canonical_ || !dir_ || !lock_file_ || !names_open_file(canonical_, dir_.get()) ||
      !names_open_file(canonical_ / kNodeLockFile, lock_file_.get()))
    return fail(std::string(kGuardChanged));
  return {};
}

Result<void> DataDirGuard::check_wallet_paths(const Path& source, const Path& target) const {
  if (auto checked = check(); !checked) return checked;
  // Compared by spelling against the resolved folder, so a target written through a link is
  // refused even when it leads to the same wallet.
  if (components(target) != components(canonical_ / "wallet.dat")) return fail(std::string(kWalletElsewhere));
  // Compared by identity, so a hard link to the lock file is caught under any name. A path with
  // nothing at it matches nothing and passes.
  for (const Path* p : {&source, &target}) {
    if (names_open_file(*p, lock_file_.get())) return fail(std::string(kWalletIsLock));
  }
  return {};
}

}  // namespace restore_lock

// ---- The admission ----

Result<RestoreOperation> RestoreOperation::begin() {
  const Path data = paths::app_dir();
  if (restore_lock::words_restore_under_way(data))
    return fail(std::string(restore_lock::kWordsRunning));
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on.
  if (!RESTORE_BUSY.compare_exchange_strong(expected, true)) return fail(std::string(restore_lock::kOtherRestore));
  RestoreOperation op;
  // Set right after the flag is won: the destructor clears the flag only for an owner, so a losing
  // caller never clears another's.
  op.owns_ = true;
  auto session = restore_lock::RestoreSessionGuard::acquire(data);
  if (!session) return fail(session.error());  // dropping `op` clears the flag
  op.session.emplace(std::move(*session));
  return op;
}

RestoreOperation::RestoreOperation(RestoreOperation&& o) noexcept
    : session(std::move(o.session)), owns_(std::exchange(o.owns_, false)) {
  // A moved-from optional still holds a value, so it is emptied by hand; together with the
  // exchanged owns_, one object is left to release.
  o.session.reset();
}

RestoreOperation::~RestoreOperation() {
  // Released before the flag; otherwise a new begin() could win the flag and then be refused by
  // the session lock still held here.
  session.reset();
  if (owns_) RESTORE_BUSY.store(false, std::memory_order_release);
}

Result<void> with_datadir_locked(const Path& data_folder, const Path& node_folder,
                                 const std::function<Result<void>(const restore_lock::DataDirGuard&)>& job) {
  bool expected = false;
  if (!RESTORE_BUSY.compare_exchange_strong(expected, true)) return fail(std::string(restore_lock::kOtherRestore));
  // Clears the flag on every way out, a throw from the job included.
  struct Busy {
    ~Busy() { RESTORE_BUSY.store(false, std::memory_order_release); }
  } busy;
  // Declared in taking order, so they are released guard first, then the session, then the flag.
  auto session = restore_lock::RestoreSessionGuard::acquire(data_folder);
  if (!session) return fail(session.error());
  auto guard = restore_lock::DataDirGuard::acquire(node_folder);
  if (!guard) return fail(guard.error());
  if (auto checked = guard->check(); !checked) return checked;
  // The flag is still set while the job runs, so a begin() or with_datadir_locked inside it is
  // refused.
  return job(*guard);
}

// Takes the whole guard and drops it at once, so the answer holds for that moment only. It creates
// the lock file if missing, and a failure such as an absent folder also answers false.
bool datadir_free(const Path& node_folder) { return restore_lock::DataDirGuard::acquire(node_folder).has_value(); }

void 청소() {
  // Held to the end of the function, so the folder is not removed while another restore is
  // admitted; when one is, nothing is removed.
  auto op = RestoreOperation::begin();
  if (!op) return;
  std::error_code ignored;
  std::filesystem::remove_all(paths::app_dir() / "restore-open", ignored);
}

}  // namespace recover
