/*
 * Replaces a backup file with a new one while keeping the old one as a "-previous" copy, and puts
 * both names back if a step fails. publish_file takes a lock file beside the target, opens a
 * private workspace in the same folder and runs publish_with, which copies and verifies the
 * originals before any rename touches them. restore_original undoes the recorded renames from
 * those copies. If undoing fails too, the workspace and the lock are left for the owner. Low-level
 * calls go through a replaceable operations table and report errors as negative errno values.
 */
#include "backup/backup_storage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_name.h"
#include "common/text.h"

namespace backup_storage {
namespace {

file_ops::Slot g_ops;

file_ops::Ops& ops() { return g_ops.get(); }

constexpr std::size_t kBlock = 65536;
// Bounds the search for a free workspace name, so repeated clashes end in an error instead of an
// endless loop.
constexpr int kNameTries = 128;

// Sentences here that end in a colon and a space are completed by the caller with a path or a
// cause.
constexpr std::string_view kNoParent = "백업 작업 폴더가 없습니다. 저장할 폴더를 다시 골라 주세요.";
constexpr std::string_view kParentUnresolved = "백업 폴더를 확인하지 못했습니다. 폴더 권한을 확인하세요: ";
constexpr std::string_view kClock = "컴퓨터 시간을 확인한 뒤 백업을 다시 시도하세요.";
constexpr std::string_view kNoWorkspace =
    "비공개 백업 작업 폴더를 만들지 못했습니다. 저장 공간과 권한을 확인하세요: ";
constexpr std::string_view kNamesClash = "백업 작업 폴더가 겹쳤습니다. 잠시 뒤 다시 시도하세요.";

constexpr std::string_view kLockTaken =
    "다른 백업이 저장 중이거나 이전 작업이 중단됐습니다. 백업 작업과 복구 사본을 확인한 뒤 다시 시도하세요. 잠금 "
    "파일: ";
constexpr std::string_view kLockNotMade = "백업 저장 잠금을 만들지 못했습니다. 폴더 권한을 확인하세요: ";
constexpr std::string_view kLockNotWritten = "백업 저장 잠금을 확인하지 못했습니다. 다시 시도하세요: ";

constexpr std::string_view kBadPaths = "백업 저장 경로가 올바르지 않습니다. 저장 폴더를 다시 골라 주세요.";
constexpr std::string_view kNoDestFolder = "백업 저장 폴더가 없습니다.";
constexpr std::string_view kDestUnresolved = "백업 저장 폴더를 확인하지 못했습니다. 폴더 권한을 확인하세요: ";
constexpr std::string_view kNoName = "백업 파일 이름이 없습니다.";
constexpr std::string_view kNameNotText = "백업 파일 이름을 읽지 못했습니다. 저장할 파일 이름을 확인하세요.";
constexpr std::string_view kEmptyStem = "백업 파일 이름이 비어 있습니다. 다른 이름을 골라 주세요.";
constexpr std::string_view kSourceIsTarget =
    "작업 파일과 기존 백업이 같은 경로입니다. 별도 작업 폴더에서 다시 만들어 주세요.";
constexpr std::string_view kFailedKept =
    "백업을 저장하지 못했습니다. 기존 백업은 보존했습니다. 저장 공간과 폴더 권한을 확인한 뒤 다시 시도하세요: ";

// These short causes travel up as plain error text; publish_file appends them to its own sentence
// for the owner.
constexpr std::string_view kEmptyBackup = "Refusing an empty completed backup";
constexpr std::string_view kSourceMissing = "Backup source is missing";
constexpr std::string_view kSourceChanged = "Backup source changed while copying";
constexpr std::string_view kCompareMissing = "Backup comparison file is missing";
constexpr std::string_view kSizeChanged = "Backup file size changed";
constexpr std::string_view kReadbackDiffers = "Backup readback did not match";
constexpr std::string_view kGrew = "Backup file grew";
constexpr std::string_view kNotRegular = "Expected a regular file, not a directory or symbolic link";
constexpr std::string_view kNotRemoved = "New backup could not be removed during rollback";

// Takes the negative errno exactly as an operation returned it and flips the sign for the
// description, so callers pass the result on unchanged.
std::unexpected<std::string> sys_fail(int negated) { return std::unexpected(file_ops::describe(-negated)); }
std::unexpected<std::string> sys_fail(std::string_view text) { return std::unexpected(std::string(text)); }

// An owned descriptor of this module's calls.
struct Handle {
  // A value of -1 means nothing is owned, and the destructor then does nothing.
  int fd = -1;
  explicit Handle(int f) : fd(f) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (fd >= 0) ops().close(fd);
  }
  // The close whose failure matters (after writing).
  int close() {
    const int r = ops().close(fd);
    // Forgotten even when the close reports an error: Linux has released the number by then, and
    // closing it again could hit a descriptor another thread has just opened.
    fd = -1;
    return r;
  }
};

// O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open from hanging
// on a named pipe without a writer; the fstat checks after opening then reject whatever is not a
// regular file.
int open_read(const Path& path) { return ops().open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0); }

std::expected<struct ::stat, int> lstat_of(const Path& path) {
  struct ::stat st {};
  if (const int r = ops().stat_at(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW); r != 0) return std::unexpected(r);
  return st;
}

// Fills `buf` with up to `want` bytes, fewer only at the end of the file.
std::expected<std::size_t, int> read_full(int fd, char* buf, std::size_t want) {
  std::size_t got = 0;
  // A single read may return less than asked before the end of the file, so it repeats until the
  // buffer is full or a read gives 0. Comparing two files block by block relies on this.
  while (got < want) {
    const long n = ops().read_some(fd, buf + got, want - got);
    if (n < 0) return std::unexpected(static_cast<int>(n));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

SysResult write_small_file(const Path& path, std::string_view text) {
  const int fd = ops().create(path, 0600, file_ops::Create::exclusive);
  if (fd < 0) return sys_fail(fd);
  Handle h(fd);
  // The steps stop at the first error, and the close counts as one because a write failure can
  // surface there. A half-written file is left behind for the owner of the folder to clear.
  int r = file_ops::write_all(ops(), fd, text);
  if (r == 0) r = ops().sync_file(fd);
  if (r == 0) r = h.close();
  if (r != 0) return sys_fail(r);
  return {};
}

// Text for a person who finds the workspace after an interruption: which paths were being
// replaced, and which of them existed and so have a saved copy.
std::string recovery_note(const Path& t, const Path& p, bool t_existed, bool p_existed) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "Sablewick interrupted backup publication\nlatest=" + t.string() + "\nprevious=" + p.string() +
         "\nold-latest=" + flag(t_existed) + "\nold-previous=" + flag(p_existed) +
         "\nDo not delete these original copies while the destination lock exists.\n";
}

}  // namespace

// The operations are looked up afresh at each call, including when a Handle closes, so they should
// not be swapped while a publication is running. The std::filesystem calls in this module do not
// go through them.
file_ops::Ops* use_file_ops(file_ops::Ops* o) { return g_ops.use(o); }

// ---- Workspace ----

Result<Workspace> Workspace::make(const Path& parent) {
  std::error_code ec;
  if (!parent.is_absolute() || !std::filesystem::is_directory(parent, ec)) return fail(std::string(kNoParent));
  // Resolved once so that the workspace path stays valid whatever links the caller's spelling went
  // through.
  const Path canonical = std::filesystem::canonical(parent, ec);
  if (ec) return fail(std::string(kParentUnresolved) + ec.message());
  for (int i = 0; i < kNameTries; ++i) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return fail(std::string(kClock));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The counter separates workspaces made by one process within the same clock reading; the
    // process id separates processes. Process 4321 at 255 ns with counter 0 would get
    // ".sw-backup-4321-ff-0".
    const std::uint64_t n = NEXT.fetch_add(1);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(ns));
    const Path dir = canonical / (".sw-backup-" + std::to_string(::getpid()) + "-" + hex + "-" + std::to_string(n));
    const int r = ops().make_dir(dir);
    if (r == 0) return Workspace(dir);
    // A clash is worth another try because the next round uses a new time and counter. Other
    // errors, such as a full disk, would meet any name and end the loop at once.
    if (r == 1 || r == -EEXIST || r == -ENOTDIR) continue;
    return fail(std::string(kNoWorkspace) + file_ops::describe(-r));
  }
  return fail(std::string(kNamesClash));
}

// The source is left with an empty path, so its destructor does not delete the folder that now
// belongs to the new object.
Workspace::Workspace(Workspace&& other) noexcept
    : keep(other.keep), path_(std::exchange(other.path_, Path{})) {}

Workspace& Workspace::operator=(Workspace&& other) noexcept {
  if (this != &other) {
    // The folder held so far is dropped under its own keep flag, so this has to come before that
    // flag is overwritten.
    drop();
    keep = other.keep;
    path_ = std::exchange(other.path_, Path{});
  }
  return *this;
}

Workspace::~Workspace() { drop(); }

void Workspace::drop() {
  // Deletes nothing after a move or when the folder was marked to be kept. Removal errors are
  // swallowed because this also runs in the destructor.
  if (path_.empty() || keep) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

// ---- Destination lock ----

Result<DestinationLock> DestinationLock::acquire(const Path& lock_path) {
  // Exclusive creation is the lock itself: of two callers one creates the file and the other gets
  // EEXIST. The process number inside is not consulted here, so a lock left by a crash blocks
  // later backups until someone removes it.
  const int fd = ops().create(lock_path, 0600, file_ops::Create::exclusive);
  if (fd == -EEXIST) return fail(std::string(kLockTaken) + lock_path.string());
  if (fd < 0) return fail(std::string(kLockNotMade) + file_ops::describe(-fd));
  Handle h(fd);
  const std::string text = "Sablewick backup publication\nprocess=" + std::to_string(::getpid()) + "\n";
  int r = file_ops::write_all(ops(), fd, text);
  if (r == 0) r = ops().sync_file(fd);
  if (r == 0) r = h.close();
  if (r != 0) {
    // No lock object exists yet that would remove the file on destruction, so a failed attempt has
    // to clean up here.
    ops().unlink(lock_path);
    return fail(std::string(kLockNotWritten) + file_ops::describe(-r));
  }
  return DestinationLock(lock_path);
}

// Only the new object may remove the file; a source that still counted as holder would delete a
// lock in use.
DestinationLock::DestinationLock(DestinationLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

DestinationLock::~DestinationLock() {
  if (held_) ops().unlink(path_);
}

SysResult DestinationLock::release() {
  if (!held_) return {};
  // On failure the lock still counts as held, so the destructor tries once more. Releasing a
  // second time after success does nothing.
  if (const int r = ops().unlink(path_); r != 0) return sys_fail(r);
  held_ = false;
  return {};
}

// ---- File checks ----

std::expected<bool, std::string> regular(const Path& path) {
  // Three outcomes: true for a regular file, false when nothing has that name, and an error for
  // everything else, including folders and symbolic links, which are not followed.
  auto st = lstat_of(path);
  if (!st) {
    if (st.error() == -ENOENT) return false;
    return sys_fail(st.error());
  }
  if (!S_ISREG(st->st_mode)) return sys_fail(kNotRegular);
  return true;
}

SysResult equal_files(const Path& first, const Path& second) {
  for (const Path* p : {&first, &second}) {
    auto is = regular(*p);
    if (!is) return std::unexpected(is.error());
    if (!*is) return sys_fail(kCompareMissing);
  }
  const int fa = open_read(first);
  if (fa < 0) return sys_fail(fa);
  Handle a(fa);
  const int fb = open_read(second);
  if (fb < 0) return sys_fail(fb);
  Handle b(fb);
  struct ::stat sa {}, sb {};
  // The name may have come to mean another file since the check above, so type and size are taken
  // again from the open descriptors that are actually read.
  if (const int r = ops().fstat(a.fd, &sa); r != 0) return sys_fail(r);
  if (const int r = ops().fstat(b.fd, &sb); r != 0) return sys_fail(r);
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return sys_fail(kNotRegular);
  if (sa.st_size != sb.st_size) return sys_fail(kSizeChanged);
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    auto na = read_full(a.fd, ba.data(), kBlock);
    if (!na) return sys_fail(na.error());
    if (*na == 0) break;
    // Asks the second file for exactly as much as the first delivered. For two 70000-byte files
    // the rounds are 65536 and 4464 bytes, and then the first file gives 0.
    auto nb = read_full(b.fd, bb.data(), *na);
    if (!nb) return sys_fail(nb.error());
    if (*nb != *na || std::memcmp(ba.data(), bb.data(), *na) != 0) return sys_fail(kReadbackDiffers);
  }
  // The first file has ended; one more byte from the second means it grew after its size was
  // taken.
  auto extra = read_full(b.fd, bb.data(), 1);
  if (!extra) return sys_fail(extra.error());
  if (*extra != 0) return sys_fail(kGrew);
  return {};
}

SysResult copy_verified(const Path& source, const Path& destination) {
  auto is = regular(source);
  if (!is) return std::unexpected(is.error());
  if (!*is) return sys_fail(kSourceMissing);
  const int fs = open_read(source);
  if (fs < 0) return sys_fail(fs);
  Handle in(fs);
  struct ::stat st {};
  if (const int r = ops().fstat(in.fd, &st); r != 0) return sys_fail(r);
  if (!S_ISREG(st.st_mode)) return sys_fail(kNotRegular);
  const auto noted = static_cast<std::uint64_t>(st.st_size);
  // Creation is exclusive, so the destination must not exist. On a later error the partial file
  // stays, which is why the callers here copy into a workspace that is deleted as a whole.
  const int fd = ops().create(destination, 0600, file_ops::Create::exclusive);
  if (fd < 0) return sys_fail(fd);
  Handle out(fd);
  std::vector<char> buf(kBlock);
  std::uint64_t copied = 0;
  for (;;) {
    auto n = read_full(in.fd, buf.data(), kBlock);
    if (!n) return sys_fail(n.error());
    if (*n == 0) break;
    if (const int r = file_ops::write_all(ops(), out.fd, std::string_view(buf.data(), *n)); r != 0)
      return sys_fail(r);
    copied += *n;
  }
  struct ::stat again {};
  if (const int r = ops().fstat(in.fd, &again); r != 0) return sys_fail(r);
  // Both the bytes copied and the size afterwards must match the size noted at the start. A
  // 100-byte source that grows to 120 during the copy is refused, so no mixed state becomes a
  // backup.
  if (copied != noted || static_cast<std::uint64_t>(again.st_size) != noted) return sys_fail(kSourceChanged);
  if (const int r = ops().sync_file(out.fd); r != 0) return sys_fail(r);
  if (const int r = out.close(); r != 0) return sys_fail(r);
  // Reads both files again from their names, so the result rests on the stored content and not on
  // the write calls having succeeded.
  return equal_files(source, destination);
}

SysResult sync_directory(const Path& folder) {
  // A file's own sync does not cover its name; flushing the folder is what makes creations and
  // renames in it last through a power cut.
  if (const int r = ops().sync_dir(folder); r != 0) return sys_fail(r);
  return {};
}

SysResult restore_original(const Path& path, const Path& saved, bool existed, const Workspace& workspace,
                           const std::string& working_name) {
  if (existed) {
    // The saved copy is not renamed into place itself but copied first, so it survives if this
    // step fails. The working name must be unused in the workspace, so the two rollbacks pass
    // different ones.
    const Path working = workspace.path() / working_name;
    if (auto r = copy_verified(saved, working); !r) return r;
    if (const int r = ops().rename(working, path); r != 0) return sys_fail(r);
    return equal_files(saved, path);
  }
  // Nothing stood here before, so undoing means removing the new file; finding it already gone is
  // fine.
  if (const int r = ops().unlink(path); r != 0 && r != -ENOENT) return sys_fail(r);
  auto there = regular(path);
  if (!there || *there) return sys_fail(kNotRemoved);
  return {};
}

// ---- Names ----

Result<Path> previous_path(const Path& target) {
  const std::string name = target.filename().string();
  if (!text::utf8_valid(name)) return fail(std::string(kNameNotText));
  std::string_view n = name;
  std::string_view stem = n, ext;
  // Tested before the general rule, which would split "a.zip.ztlock" at the last dot and give
  // "a.zip-previous.ztlock" instead of "a-previous.zip.ztlock".
  if (n.size() >= 11 && n.ends_with(".zip.ztlock")) {
    stem = n.substr(0, n.size() - 11);
    ext = n.substr(n.size() - 11);
  } else if (n.ends_with(".zip")) {
    stem = n.substr(0, n.size() - 4);
    ext = n.substr(n.size() - 4);
  } else if (const auto dot = n.rfind('.'); dot != std::string_view::npos) {
    stem = n.substr(0, dot);
    ext = n.substr(dot);
  }
  // Catches ".zip" and also dot-names such as ".profile", whose single dot leaves nothing before
  // it.
  if (stem.empty()) return fail(std::string(kEmptyStem));
  return target.parent_path() / (std::string(stem) + "-previous" + std::string(ext));
}

// ---- Publication ----

namespace {

// Which of the two names have been renamed over so far. Each flag is set straight after its
// rename, so the rollback touches nothing that is still original.
struct Replaced {
  bool t = false;
  bool p = false;
};

SysResult publish_with(const Path& source, const Path& t, const Path& p, const Path& d, const Workspace& w,
                       DestinationLock& lock, bool& t_existed, bool& p_existed, Replaced& replaced) {
  const Path ws = w.path();
  const Path new_file = ws / "new-file";
  const Path old_latest = ws / "old-latest";
  const Path old_previous = ws / "old-previous";
  const Path next_previous = ws / "next-previous";
  if (auto r = copy_verified(source, new_file); !r) return r;
  auto new_st = lstat_of(new_file);
  if (!new_st) return sys_fail(new_st.error());
  // Refused before any original is touched, so an empty result cannot push a good backup aside.
  if (new_st->st_size == 0) return sys_fail(kEmptyBackup);
  auto te = regular(t);
  if (!te) return std::unexpected(te.error());
  auto pe = regular(p);
  if (!pe) return std::unexpected(pe.error());
  // Handed out through the references before the first rename, because the rollback must know
  // whether to restore a file or remove one.
  t_existed = *te;
  p_existed = *pe;
  if (t_existed)
    if (auto r = copy_verified(t, old_latest); !r) return r;
  if (p_existed)
    if (auto r = copy_verified(p, old_previous); !r) return r;
  if (auto r = write_small_file(ws / "RECOVERY.txt", recovery_note(t, p, t_existed, p_existed)); !r) return r;
  // The saved copies and the recovery note must be on disk before the renames begin; the second
  // sync makes the workspace's own name in the destination folder durable.
  if (auto r = sync_directory(ws); !r) return r;
  if (auto r = sync_directory(d); !r) return r;
  if (t_existed) {
    // A second copy is made for the rename, since old-latest itself has to stay in the workspace
    // for a rollback.
    if (auto r = copy_verified(old_latest, next_previous); !r) return r;
    // Confirms that the files about to be replaced still match their saved copies; a change made
    // in between would otherwise be lost.
    if (auto r = equal_files(old_latest, t); !r) return r;
    if (p_existed)
      if (auto r = equal_files(old_previous, p); !r) return r;
    // The previous copy goes first. With latest v2, previous v1 and a new v3, this step leaves v2
    // under both names and the next one puts v3 in front, so the latest name is never empty.
    if (const int r = ops().rename(next_previous, p); r != 0) return sys_fail(r);
    replaced.p = true;
  }
  if (const int r = ops().rename(new_file, t); r != 0) return sys_fail(r);
  replaced.t = true;
  if (auto r = sync_directory(d); !r) return r;
  if (auto r = equal_files(source, t); !r) return r;
  if (t_existed)
    if (auto r = equal_files(old_latest, p); !r) return r;
  // Releasing the lock is part of the publication: if the file cannot be removed, the caller
  // treats it as a failure and rolls the renames back.
  return lock.release();
}

}  // namespace

Result<void> publish_file(const Path& source, const Path& destination) {
  if (!source.is_absolute() || !destination.is_absolute()) return fail(std::string(kBadPaths));
  if (!destination.has_parent_path() || destination.parent_path() == destination)
    return fail(std::string(kNoDestFolder));
  std::error_code ec;
  // The folder is resolved before the lock is named, so two spellings of one folder meet at the
  // same lock file.
  const Path d = std::filesystem::canonical(destination.parent_path(), ec);
  if (ec) return fail(std::string(kDestUnresolved) + ec.message());
  if (!destination.has_filename()) return fail(std::string(kNoName));
  if (file_name::has_control(destination.string())) return fail(std::string(file_name::kHasControl));
  const Path name = destination.filename();
  const Path t = d / name;
  auto p = previous_path(t);
  if (!p) return fail(p.error());
  if (source == t || source == *p) return fail(std::string(kSourceIsTarget));

  // The lock belongs to one target name: "a.zip" uses ".a.zip.publish-lock", and a differently
  // named backup in the folder does not wait for it.
  auto lock = DestinationLock::acquire(d / ("." + name.string() + ".publish-lock"));
  if (!lock) return fail(lock.error());
  // Made inside the destination folder so that the renames stay on one file system, where they
  // replace a file in one step. Being declared after the lock, it is also destroyed first, so the
  // workspace is gone before the lock is given up.
  auto w = Workspace::make(d);
  if (!w) return fail(w.error());  // the lock goes as it is dropped

  bool t_existed = false, p_existed = false;
  Replaced replaced;
  auto done = publish_with(source, t, *p, d, *w, *lock, t_existed, p_existed, replaced);
  if (done) return {};

  // Put back what was replaced, T first, then P.
  std::vector<std::string> problems;
  // A file that did not exist before has no saved copy; restore_original then ignores the saved
  // path and removes the new file.
  if (replaced.t)
    if (auto r = restore_original(t, w->path() / "old-latest", t_existed, *w, "rollback_latest"); !r)
      problems.push_back(r.error());
  if (replaced.p)
    if (auto r = restore_original(*p, w->path() / "old-previous", p_existed, *w, "rollback_previous"); !r)
      problems.push_back(r.error());
  if (replaced.t || replaced.p)
    if (auto r = sync_directory(d); !r) problems.push_back(r.error());
  // The rollback succeeded or was not needed, so the originals stand; the workspace and the lock
  // can go as the function returns.
  if (problems.empty()) return fail(std::string(kFailedKept) + done.error());

  // The workspace may now hold the last good copies, so its destructor must not delete it. The
  // message names the folder and the lock file so the owner can find both.
  w->keep = true;
  lock->abandon();
  std::string joined;
  for (const auto& problem : problems) {
    if (!joined.empty()) joined += "; ";
    joined += problem;
  }
  return fail("백업 저장과 원상 복구를 끝내지 못했습니다. 다시 저장하지 말고 보존한 원본을 확인하세요. 복구 폴더: " +
              w->path().string() + ". 잠금 파일: " + lock->path().string() + ". 원인: " + done.error() + "; " + joined);
}

}  // namespace backup_storage
