// Private scratch folders for backups and the verified publication of a
// finished file into its destination, the old one kept as a "-previous" copy.
//
// Destinations are folders we do not control (USB drives, cloud folders), so
// at every moment the destination holds the whole old backup or the whole new
// one: every copy is read back and compared, and the only changes to the
// published names are renames of complete copies. A publication cut short
// leaves its lock file and a workspace with "RECOVERY.txt" and the verified
// originals; the lock then blocks the name until the owner looks.
//
// Every call blocks; run it on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/core.h"
#include "common/file_ops.h"

namespace backup_storage {

using Path = std::filesystem::path;

// A system error's text (the operating system's, or one of ours in English);
// it reaches the owner only inside a Korean sentence.
using SysResult = std::expected<void, std::string>;

// The counter in workspace names: one per name tried in this process.
inline std::atomic<std::uint64_t> NEXT{0};

// A private folder ".sw-backup-<pid>-<ns hex>-<n>" (0700) inside a parent;
// removed with all it holds when dropped, unless `keep` is set.
class Workspace {
 public:
  // (`new` is taken by the language.)
  static Result<Workspace> make(const Path& parent);

  Workspace(Workspace&& other) noexcept;
  Workspace& operator=(Workspace&& other) noexcept;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();

  const Path& path() const { return path_; }
  bool keep = false;

 private:
  explicit Workspace(Path path) : path_(std::move(path)) {}
  void drop();
  Path path_;
};

// The lock file ".<name>.publish-lock" of one destination name, made
// exclusively (0600). Dropping a held lock removes the file; a lock no longer
// held leaves it where it is.
class DestinationLock {
 public:
  static Result<DestinationLock> acquire(const Path& lock_path);

  DestinationLock(DestinationLock&& other) noexcept;
  DestinationLock& operator=(DestinationLock&&) = delete;
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;
  ~DestinationLock();

  const Path& path() const { return path_; }
  bool held() const { return held_; }
  // Removes the file and stops holding it; a failed removal is the answer and
  // the lock stays held (so dropping it tries once more).
  SysResult release();
  // Leaves the file on disk for the owner.
  void abandon() { held_ = false; }

 private:
  explicit DestinationLock(Path path) : path_(std::move(path)), held_(true) {}
  Path path_;
  bool held_;
};

// Puts `source` at `destination` (both absolute) as described above; the
// Korean sentence says what went wrong and where the originals are.
Result<void> publish_file(const Path& source, const Path& destination);

// backup.zip -> backup-previous.zip, x.zip.ztlock -> x-previous.zip.ztlock,
// notes.tar.gz -> notes.tar-previous.gz, README -> README-previous.
Result<Path> previous_path(const Path& target);

// Copies `source` to a new `destination` (0600, flushed), then compares them.
SysResult copy_verified(const Path& source, const Path& destination);
// Both regular files, same size, same bytes.
SysResult equal_files(const Path& first, const Path& second);
// True for a regular file, false for nothing there; a folder or link is an error.
std::expected<bool, std::string> regular(const Path& path);
SysResult sync_directory(const Path& folder);
// Puts a replaced file back from its saved copy (or removes what was new).
SysResult restore_original(const Path& path, const Path& saved, bool existed, const Workspace& workspace,
                           const std::string& working_name);

// The file calls this module makes (tests cut them short).
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace backup_storage
