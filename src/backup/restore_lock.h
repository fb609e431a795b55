// Who may restore now: one restore, survey or clean-up in the process and across
// processes, and the node data folder's own lock held during a wallet swap.
//
// Exclusions, taken in this order and released in the opposite one:
// RESTORE_BUSY (this process), the record lock on ".sablewick-restore.lock" in
// the data folder (other copies of the program), then IN_PROCESS and the record
// lock on the node's own ".lock" (the node cannot start while a wallet is
// swapped, and the guard cannot be had while the node runs). Nothing here
// waits: a taken exclusion is a refusal at once. Record locks are open-file-
// description locks (F_OFD_SETLK, O_CLOEXEC): they conflict with the node's
// F_SETLK, do not end when some other descriptor of the file is closed, and
// end with the process, so a crash leaves nothing stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/core.h"
#include "common/file_ops.h"
#include "common/unique_fd.h"

namespace recover {

using Path = std::filesystem::path;

// True from the admission of a restore operation to its release.
inline std::atomic<bool> RESTORE_BUSY{false};

namespace restore_lock {

inline constexpr std::string_view kSessionFile = ".sablewick-restore.lock";
inline constexpr std::string_view kNodeLockFile = ".lock";

// An owned descriptor.
using Fd = unique_fd::Fd;

// The record lock on ".sablewick-restore.lock" (made empty, 0600, never
// written or removed). Dropping it closes the file, which ends the lock.
class RestoreSessionGuard {
 public:
  static Result<RestoreSessionGuard> acquire(const Path& folder);
  // The name still names the locked file.
  Result<void> check() const;

  const Fd& file() const { return file_; }
  const Path& path() const { return path_; }

 private:
  RestoreSessionGuard(Fd file, Path path) : file_(std::move(file)), path_(std::move(path)) {}
  Fd file_;
  Path path_;
};

// At most one data-folder guard in the process.
inline std::mutex IN_PROCESS;

// The node's ".lock" held with the node's own kind of lock, and handles on
// the folder and the lock file so later checks prove that neither was moved,
// replaced or turned into a link.
class DataDirGuard {
 public:
  static Result<DataDirGuard> acquire(const Path& folder);
  Result<void> check() const;
  // The wallet swap's paths: target is <canonical>/wallet.dat, neither is the
  // held ".lock".
  Result<void> check_wallet_paths(const Path& source, const Path& target) const;

  const Path& canonical() const { return canonical_; }
  const Path& requested() const { return requested_; }
  int dir_fd() const { return dir_.get(); }
  int lock_fd() const { return lock_file_.get(); }

  DataDirGuard(DataDirGuard&&) noexcept = default;
  DataDirGuard& operator=(DataDirGuard&&) = delete;
  ~DataDirGuard();

 private:
  DataDirGuard(Fd lock_file, Fd dir, Path requested, Path canonical, std::unique_lock<std::mutex> in_process)
      : lock_file_(std::move(lock_file)),
        dir_(std::move(dir)),
        requested_(std::move(requested)),
        canonical_(std::move(canonical)),
        in_process_(std::move(in_process)) {}
  // Released in this order.
  Fd lock_file_;
  Fd dir_;
  Path requested_;
  Path canonical_;
  std::unique_lock<std::mutex> in_process_;
};

// One try for an exclusive record lock over the whole file.
std::expected<void, std::error_code> lock(int fd);
// A read-only handle that accepts only a folder and refuses a final link.
std::expected<Fd, std::error_code> open_directory(const Path& path);
// Whether `path` (a final link not followed; a link is false) is the open file.
std::expected<bool, std::error_code> same_file_at(int fd, const Path& path);
// "노드 폴더를 단독으로 사용할 수 없습니다. …: " and the system's text.
std::string lock_error(const std::error_code& error);

// The file calls of the locks and of the restore swap (tests cut them short).
file_ops::Ops& ops();
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace restore_lock

// One admitted restore operation: RESTORE_BUSY and the session lock, both
// released when it is dropped (the session first).
class RestoreOperation {
 public:
  static Result<RestoreOperation> begin();

  RestoreOperation(RestoreOperation&& o) noexcept;
  RestoreOperation& operator=(RestoreOperation&&) = delete;
  ~RestoreOperation();

  std::optional<restore_lock::RestoreSessionGuard> session;

 private:
  RestoreOperation() = default;
  bool owns_ = false;
};

// Runs `job` under all three exclusions on the node data folder (the words
// restore's undo); the words-restore tests of begin are not made, since the
// words restore is the caller.
Result<void> with_datadir_locked(const Path& data_folder, const Path& node_folder,
                                 const std::function<Result<void>(const restore_lock::DataDirGuard&)>& job);

// Whether the node data folder could be locked now (false while this process
// holds a guard, while the node runs, or when the folder cannot be opened).
bool datadir_free(const Path& node_folder);

// Removes "restore-open" left by an interrupted restore, under the restore
// admission; does nothing while another restore operation holds it. Blocking,
// never fails.
void 청소();

}  // namespace recover
