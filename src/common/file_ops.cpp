/*
 * Makes the file-system calls behind Ops and builds the replace-by-rename sequence on them.
 * SystemOps supplies the calls that Ops leaves pure; the Ops methods after it are defaults that a
 * subclass may keep. The wrappers turn errno into a negative answer at once, and write_all and
 * replace work from those answers, so they run the same way over a substituted Ops. Some wrappers
 * repeat an interrupted call, while a plain write leaves that to write_all.
 */
#include "common/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_ops {
namespace {

// Must run before any call that could change errno, close and unlink included.
int err() {
  return -errno;
}

// After a failed fchmod of a file we just made: true when the file system
// keeps no modes of its own (FAT on a USB stick refuses with EPERM even to the
// owner, FUSE file systems may not implement it), so the mode it shows is the
// mount's and there is nothing to narrow. errno is kept for the caller.
bool keeps_no_modes(int fd) {
  const int e = errno;
  bool none = e == ENOSYS || e == EOPNOTSUPP;
  if (e == EPERM) {
    struct stat st {};
    // EPERM on somebody else's file is a real refusal; only for the owner does it point to the
    // file system.
    none = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  }
  errno = e;
  return none;
}

class SystemOps final : public Ops {
 public:
  int make_dir(const std::filesystem::path& dir) override {
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    const int e = err();
    if (e != -EEXIST) return e;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder already there.
    if (::stat(dir.c_str(), &st) != 0) return err();
    return S_ISDIR(st.st_mode) ? 1 : -ENOTDIR;
  }

  int create(const std::filesystem::path& file, mode_t mode, Create how) override {
    int flags = O_CREAT | O_CLOEXEC;
    switch (how) {
      case Create::exclusive:
        flags |= O_WRONLY | O_EXCL;
        break;
      case Create::truncate:
        flags |= O_WRONLY | O_TRUNC;
        break;
      case Create::keep:
        flags |= O_RDWR;
        break;
      case Create::append:
        flags |= O_WRONLY | O_APPEND;
        break;
    }
    const int fd = ::open(file.c_str(), flags, mode);
    if (fd < 0) return err();
    // The umask must not widen or narrow what the caller asked for.
    if (how != Create::keep && how != Create::append && ::fchmod(fd, mode) != 0 && !keeps_no_modes(fd)) {
      // Saved first, as the clean-up may overwrite errno.
      const int e = err();
      ::close(fd);
      ::unlink(file.c_str());
      return e;
    }
    return fd;
  }

  long write(int fd, std::string_view bytes) override {
    // May take fewer bytes than offered, or be interrupted; write_all deals with both.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    return n < 0 ? err() : static_cast<long>(n);
  }

  int sync_file(int fd) override { return ::fsync(fd) == 0 ? 0 : err(); }

  // Not repeated on EINTR: Linux has released the descriptor number by then, and another thread
  // may already hold it.
  int close(int fd) override { return ::close(fd) == 0 ? 0 : err(); }

  int sync_dir(const std::filesystem::path& dir) override {
    // A target named without a folder has an empty parent path, which stands for the current
    // folder.
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err();
    const int r = ::fsync(fd) == 0 ? 0 : err();
    ::close(fd);
    return r;
  }

  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : err();
  }

  int unlink(const std::filesystem::path& file) override { return ::unlink(file.c_str()) == 0 ? 0 : err(); }

  int read(const std::filesystem::path& file, std::string* out) override {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err();
    int r = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      r = err();
    } else if (S_ISDIR(st.st_mode)) {
      r = -EISDIR;
    } else {
      // Cleared only once the file is open and known not to be a folder, so earlier failures leave
      // `out` as it was; a failed read leaves the part read so far.
      out->clear();
      char buf[16 * 1024];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR) continue;
          r = err();
          break;
        }
        if (n == 0) break;
        out->append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    return r;
  }

  int lock(int fd, int operation) override { return ::flock(fd, operation) == 0 ? 0 : err(); }
};

}  // namespace

int Ops::sync_data(int fd) { return ::fdatasync(fd) == 0 ? 0 : -errno; }

int Ops::truncate(int fd, off_t length) {
  for (;;) {
    if (::ftruncate(fd, length) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

int Ops::open_at(int dir, const std::filesystem::path& name, int flags, mode_t mode) {
  for (;;) {
    // `mode` counts only when the call creates a file, and the umask still narrows it.
    const int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

int Ops::fstat(int fd, struct ::stat* out) { return ::fstat(fd, out) == 0 ? 0 : -errno; }

int Ops::stat_at(int dir, const std::filesystem::path& name, struct ::stat* out, int flags) {
  return ::fstatat(dir, name.c_str(), out, flags) == 0 ? 0 : -errno;
}

int Ops::ofd_lock(int fd) {
  // The braces also zero l_pid, which open-file-description locks require.
  struct flock request {};
  // A write lock needs a descriptor that is open for writing.
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however far the file grows
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &request) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

int Ops::rename_at2(int from_dir, const std::filesystem::path& from, int to_dir, const std::filesystem::path& to,
                    unsigned flags) {
  return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), flags) == 0 ? 0 : -errno;
}

int Ops::link_at(int from_dir, const std::filesystem::path& from, int to_dir, const std::filesystem::path& to) {
  return ::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0 ? 0 : -errno;
}

int Ops::unlink_at(int dir, const std::filesystem::path& name, int flags) {
  return ::unlinkat(dir, name.c_str(), flags) == 0 ? 0 : -errno;
}

// May return fewer bytes than asked for before the end, so a caller wanting them all must loop
// until 0.
long Ops::read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

int Ops::chmod_fd(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : -errno; }

// Built on first use, so it is ready even for code running before main.
Ops& system() {
  static SystemOps ops;
  return ops;
}

int write_all(Ops& ops, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long n = ops.write(fd, bytes);
    if (n == -EINTR) continue;
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -EIO;  // a regular file that takes nothing will not take the rest either
    // If a call takes six of ten bytes, the next round offers the remaining four.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// `temp` must be on the target's file system, since rename does not cross one. With
// Create::exclusive a leftover temporary ends the call at the first step and stays in place.
std::expected<void, Failure> replace(Ops& ops, const std::filesystem::path& target,
                                     const std::filesystem::path& temp, std::string_view bytes, mode_t mode,
                                     Create how) {
  const int fd = ops.create(temp, mode, how);
  if (fd < 0) return std::unexpected(Failure{Failure::create, -fd});
  int r = write_all(ops, fd, bytes);
  // Flushed before the rename; otherwise a power cut could leave the target's name on content that
  // never reached the disk.
  if (r == 0) r = ops.sync_file(fd);
  if (r != 0) {
    ops.close(fd);
    ops.unlink(temp);
    return std::unexpected(Failure{Failure::write, -r});
  }
  // A close that fails after the flush still leaves the temporary's fate
  // unclear; treat it like a failed replacement rather than trust it.
  r = ops.close(fd);
  if (r == 0) r = ops.rename(temp, target);
  if (r != 0) {
    ops.unlink(temp);
    // A failed close is reported under this step too.
    return std::unexpected(Failure{Failure::rename, -r});
  }
  r = ops.sync_dir(target.parent_path());
  // The new content is already in place here and only its survival of a power cut is in doubt, so
  // this failure does not mean the old file was kept.
  if (r != 0) return std::unexpected(Failure{Failure::sync_dir, -r});
  return {};
}

std::string describe(int error) {
  return std::error_code(error, std::system_category()).message();
}

}  // namespace file_ops
