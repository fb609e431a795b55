// The file-system calls of a crash-safe writer, behind one small interface.
//
// Code whose order of durable steps matters (the payout journal) makes every
// call through an Ops, so a test can fail a call, stop the process at it, or
// work out what a power cut at that call would leave on disk. The system's
// Ops is the real thing. Answers are non-negative on success and the negated
// errno on failure, so no caller depends on errno surviving a virtual call.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace file_ops {

// How `create` treats a file that is already there.
enum class Create {
  exclusive,  // fail with EEXIST
  truncate,   // empty it
  keep,       // open it as it is, for reading and writing (lock files)
  append,     // open it as it is, every write going to its end (logs of lines)
};

class Ops {
 public:
  virtual ~Ops() = default;
  // One folder level, open to this user only (0700): 0 when made, 1 when a
  // folder was already there.
  virtual int make_dir(const std::filesystem::path& dir) = 0;
  // A descriptor. A file made or emptied here gets exactly `mode`, whatever
  // the umask; a kept file keeps its mode, and a file made for appending gets
  // `mode` less the umask, as any ordinary new file.
  virtual int create(const std::filesystem::path& file, mode_t mode, Create how) = 0;
  // The count one write call took.
  virtual long write(int fd, std::string_view bytes) = 0;
  virtual int sync_file(int fd) = 0;
  virtual int close(int fd) = 0;
  // Makes the folder's own entries (creations, renames, removals) durable.
  virtual int sync_dir(const std::filesystem::path& dir) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual int unlink(const std::filesystem::path& file) = 0;
  // The whole content of a regular file; -EISDIR for a folder.
  virtual int read(const std::filesystem::path& file, std::string* out) = 0;
  // flock(2) with the given operation.
  virtual int lock(int fd, int operation) = 0;
  // Flushes a file's data (not every time stamp): what an appended log needs.
  virtual int sync_data(int fd);
  // Cuts or extends a file to `length` bytes.
  virtual int truncate(int fd, off_t length);

  // The calls of code that works on held descriptors (restoring, publishing
  // into folders others control). Each defaults to the system's call.

  // openat(2) with O_CLOEXEC added: a descriptor. `dir` may be AT_FDCWD.
  virtual int open_at(int dir, const std::filesystem::path& name, int flags, mode_t mode);
  // fstat(2) of an open descriptor.
  virtual int fstat(int fd, struct ::stat* out);
  // fstatat(2); AT_SYMLINK_NOFOLLOW in `flags` looks at a link itself.
  virtual int stat_at(int dir, const std::filesystem::path& name, struct ::stat* out, int flags);
  // An exclusive record lock over the whole file, owned by the open file
  // description (F_OFD_SETLK): it meets the node's F_SETLK, does not end when
  // another descriptor of the file closes, and fails at once (-EAGAIN) when
  // held elsewhere. Interrupted requests are repeated.
  virtual int ofd_lock(int fd);
  // renameat2(2); RENAME_EXCHANGE swaps two names, RENAME_NOREPLACE refuses
  // an existing target.
  virtual int rename_at2(int from_dir, const std::filesystem::path& from, int to_dir,
                         const std::filesystem::path& to, unsigned flags);
  // linkat(2) without following: a second name that fails when `to` exists.
  virtual int link_at(int from_dir, const std::filesystem::path& from, int to_dir, const std::filesystem::path& to);
  // unlinkat(2) of a file (flags 0) or an empty folder (AT_REMOVEDIR).
  virtual int unlink_at(int dir, const std::filesystem::path& name, int flags);
  // One read(2) at the descriptor's position (repeated when interrupted): the
  // count read, 0 at the end.
  virtual long read_some(int fd, char* into, std::size_t size);
  // fchmod(2).
  virtual int chmod_fd(int fd, mode_t mode);
};

// The real calls.
Ops& system();

// The Ops a module makes its calls through: the system's, until a test puts
// in its own.
class Slot {
 public:
  Ops& get() const {
    Ops* o = ops_.load(std::memory_order_acquire);
    return o ? *o : system();
  }
  // Puts `ops` in (nullptr: the system's again); answers the one it replaces.
  Ops* use(Ops* ops) { return ops_.exchange(ops, std::memory_order_acq_rel); }

 private:
  std::atomic<Ops*> ops_{nullptr};
};

// The system's description of an errno value, for the owner's sentence.
std::string describe(int error);

// Writes every byte, through as many write calls as it takes: 0 or -errno.
int write_all(Ops& ops, int fd, std::string_view bytes);

// Which step of `replace` failed, and why.
struct Failure {
  enum Step { create, write, rename, sync_dir } step;
  int error;  // errno
};

// Writes `bytes` into `temp` (made with `mode`), flushes it, renames it over
// `target` and flushes the target's folder. Every failure before the rename
// removes the temporary, so the target keeps its old content.
std::expected<void, Failure> replace(Ops& ops, const std::filesystem::path& target,
                                     const std::filesystem::path& temp, std::string_view bytes, mode_t mode,
                                     Create how);

}  // namespace file_ops
