// Telling whether a file changed since it was last read, without reading it.
//
// A store that keeps a parsed copy of its file asks here before each use. The
// stamp is the file's identity (device, inode) with its size and its last
// change times; a rename over the file, an append, an edit in place or a
// restore from a backup each give another stamp. A file system's clock is
// coarse, though (a few milliseconds, two seconds on some), so a change made
// in the same tick as the last one can keep the stamp: a stamp is trusted
// alone only when it was taken well after the file's last change, and until
// then the file's bytes are read again and compared with the kept ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace file_stamp {

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

// The stamp of the file at `path` (links followed); nothing when it cannot be taken.
std::optional<Stamp> of(const std::filesystem::path& path);

// The stamp of an open file.
std::optional<Stamp> of_fd(int fd);

// A file's state for a reader that keeps its parsed copy, absence included: a
// missing file is a state a copy ("no settings yet") may be kept under too.
struct Seen {
  bool absent = false;
  Stamp stamp;  // when not absent
  bool operator==(const Seen&) const = default;
};

// What `path` is now; nothing when stat failed otherwise, so that the caller
// reads the file anew every time.
std::optional<Seen> seen(const std::filesystem::path& path);

// A parsed copy of one file, kept with what it was read under: the file's
// path and state and a count of this process's own writes of it (a write that
// leaves the stamp as it was still drops the copy). Shared by any thread.
template <class T>
class KeptCopy {
 public:
  // The copy, when it was read under exactly these; else null.
  std::shared_ptr<const T> get(const std::filesystem::path& file, const Seen& seen, std::uint64_t writes) const {
    std::lock_guard lock(mutex_);
    if (copy_ && writes_ == writes && seen_ == seen && file_ == file) return copy_;
    return nullptr;
  }

  void put(const std::filesystem::path& file, const Seen& seen, std::uint64_t writes, std::shared_ptr<const T> copy) {
    std::lock_guard lock(mutex_);
    file_ = file;
    seen_ = seen;
    writes_ = writes;
    copy_ = std::move(copy);
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  Seen seen_;
  std::uint64_t writes_ = 0;
  std::shared_ptr<const T> copy_;
};

// The system clock in nanoseconds (or the one a test put in).
std::int64_t now_ns();

// Puts in the clock now_ns answers (nullptr: the system's again). For tests.
void use_clock(std::function<std::int64_t()> clock);

// Whether any later change of the file must give another stamp: its last
// change lies more than the coarsest clock tick before `now_ns`.
bool settled(const Stamp& stamp, std::int64_t now_ns);

// The whole-file read a store makes: 0 or -errno.
using ReadFn = std::function<int(const std::filesystem::path&, std::string*)>;

// One file's bytes as this process last read or wrote them. Not locked: the
// store that holds one guards it with its own lock.
class Kept {
 public:
  // What a look found.
  struct Look {
    int error = 0;         // the errno of a failed read (ENOENT: no file)
    bool same = false;     // the file still holds the kept bytes
    std::string text;      // otherwise the file's bytes
    std::optional<Stamp> stamp;  // taken before `text` was read
  };

  // Whether the file at `path` still holds the kept bytes: by its stamp when
  // that can be trusted, else by reading it through `read` and comparing.
  Look look(const std::filesystem::path& path, const ReadFn& read);

  // Takes `text` as the file's content, stamped `stamp` (taken before the
  // bytes were read, or after they were written).
  void keep(const std::filesystem::path& path, const std::optional<Stamp>& stamp, std::string text);

  // Takes `text` as the content this process just put at `path` by renaming
  // over it the file it wrote, whose inode was `written`. While that file is
  // still the one there, only a write into it within the same clock tick
  // could keep its stamp, so the stamp is trusted at once where the file
  // system keeps times finer than a second.
  void keep_own(const std::filesystem::path& path, ino_t written, std::string text);

  void forget();
  bool holds(const std::filesystem::path& path) const { return held_ && path_ == path; }
  const std::string& text() const { return text_; }

 private:
  bool held_ = false;
  bool trusted_ = false;
  std::filesystem::path path_;
  std::optional<Stamp> stamp_;
  std::string text_;
};

}  // namespace file_stamp
