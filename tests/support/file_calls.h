// The system's file calls as the crash-safe writers make them, each numbered
// from 1, logged ("create <name>", "rename <from> <to>", "sync_dir <folder>",
// "write", …) and first shown to `before`, whose answer (a negated errno)
// replaces the call. `before` may also throw, or end the process as a crash
// would. Header only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "common/file_ops.h"

namespace testing_support {

// Passes file operations on to the system's implementation through one private gate, `run`, which
// records a step, offers it to the hook and makes the real call only if the hook gives no answer.
// The overrides differ just in the name, path, bytes and descriptor they hand over, with -1 where
// a call has no descriptor to show. The log is the only state that changes after construction, and
// a mutex guards it, so several threads may write through one object.
class LoggingOps : public file_ops::Ops {
 public:
  using Path = std::filesystem::path;
  using Before = std::function<std::optional<long>(long number, const std::string& op, const Path& path,
                                                   std::string_view bytes, int fd)>;
  // Without a hook the object only records, which lets a test count the steps of an undisturbed
  // run first.
  explicit LoggingOps(Before before = {}) : before_(std::move(before)) {}

  int make_dir(const Path& d) override {
    return static_cast<int>(run("make_dir", d, name(d), {}, -1, [&] { return sys().make_dir(d); }));
  }
  int create(const Path& f, mode_t m, file_ops::Create h) override {
    return static_cast<int>(run("create", f, name(f), {}, -1, [&] { return sys().create(f, m, h); }));
  }
  // The log holds just "write"; the data and the descriptor go to the hook alone. The result stays
  // a long because it is a byte count.
  long write(int fd, std::string_view b) override {
    return run("write", {}, {}, b, fd, [&] { return sys().write(fd, b); });
  }
  int sync_file(int fd) override {
    return static_cast<int>(run("sync_file", {}, {}, {}, fd, [&] { return sys().sync_file(fd); }));
  }
  int close(int fd) override {
    return static_cast<int>(run("close", {}, {}, {}, fd, [&] { return sys().close(fd); }));
  }
  int sync_dir(const Path& d) override {
    return static_cast<int>(run("sync_dir", d, name(d), {}, -1, [&] { return sys().sync_dir(d); }));
  }
  int rename(const Path& from, const Path& to) override {
    // The hook gets the destination as its path, while the log names both files, as in "rename
    // a.tmp a".
    return static_cast<int>(
        run("rename", to, name(from) + " " + name(to), {}, -1, [&] { return sys().rename(from, to); }));
  }
  int unlink(const Path& f) override {
    return static_cast<int>(run("unlink", f, name(f), {}, -1, [&] { return sys().unlink(f); }));
  }
  // When the hook answers in place of the call, `out` is left as the caller passed it.
  int read(const Path& f, std::string* out) override {
    return static_cast<int>(run("read", f, name(f), {}, -1, [&] { return sys().read(f, out); }));
  }
  int lock(int fd, int operation) override {
    return static_cast<int>(run("lock", {}, {}, {}, fd, [&] { return sys().lock(fd, operation); }));
  }
  int sync_data(int fd) override {
    return static_cast<int>(run("sync_data", {}, {}, {}, fd, [&] { return sys().sync_data(fd); }));
  }
  int truncate(int fd, off_t length) override {
    return static_cast<int>(run("truncate", {}, {}, {}, fd, [&] { return sys().truncate(fd, length); }));
  }

  // Opens without `O_CREAT` are neither logged nor numbered, so adding one to a writer does not
  // shift the step numbers. The others are logged as "create", just like `create`.
  int open_at(int dir, const Path& f, int flags, mode_t m) override {
    // Only an open that may make a file counts as a step a crash can cut.
    if (!(flags & O_CREAT)) return sys().open_at(dir, f, flags, m);
    return static_cast<int>(run("create", f, name(f), {}, -1, [&] { return sys().open_at(dir, f, flags, m); }));
  }
  int ofd_lock(int fd) override {
    return static_cast<int>(run("lock", {}, {}, {}, fd, [&] { return sys().ofd_lock(fd); }));
  }
  int rename_at2(int from_dir, const Path& from, int to_dir, const Path& to, unsigned flags) override {
    // An exchange swaps two existing names, so it gets its own word in the log; a rename with any
    // other flag is logged as "rename".
    return static_cast<int>(run(flags & RENAME_EXCHANGE ? "exchange" : "rename", to, name(from) + " " + name(to), {},
                                -1, [&] { return sys().rename_at2(from_dir, from, to_dir, to, flags); }));
  }
  int link_at(int from_dir, const Path& from, int to_dir, const Path& to) override {
    return static_cast<int>(
        run("link", to, name(from) + " " + name(to), {}, -1, [&] { return sys().link_at(from_dir, from, to_dir, to); }));
  }
  // The folder descriptor is not shown to the hook, which sees -1 and the path as the caller gave
  // it.
  int unlink_at(int dir, const Path& f, int flags) override {
    return static_cast<int>(run("unlink", f, name(f), {}, -1, [&] { return sys().unlink_at(dir, f, flags); }));
  }
  int chmod_fd(int fd, mode_t m) override {
    return static_cast<int>(run("chmod", {}, {}, {}, fd, [&] { return sys().chmod_fd(fd, m); }));
  }

  // Returns a copy made under the mutex, so the caller can read it while other threads go on
  // adding steps.
  std::vector<std::string> log() const {
    std::lock_guard hold(mutex_);
    return log_;
  }

 private:
  static file_ops::Ops& sys() { return file_ops::system(); }
  // The last path component only, so logs do not depend on the test's temporary folder. It is
  // empty for a path ending in a slash, and then the operation is logged alone.
  static std::string name(const Path& p) { return p.filename().string(); }

  template <class Real>
  long run(const std::string& op, const Path& path, const std::string& what, std::string_view bytes, int fd,
           Real real) {
    long number;
    {
      // Held only while the step is recorded. The hook runs after the release and may therefore
      // call `log()`, which would deadlock if the mutex were still held.
      std::lock_guard hold(mutex_);
      log_.push_back(what.empty() ? op : op + " " + what);
      // Taken after the push, under the same lock: the first step gets 1, and step n is entry n -
      // 1 of the log, even with several threads.
      number = static_cast<long>(log_.size());
    }
    if (before_) {
      // Any value given replaces the call, including 0, which reports success with nothing done.
      // The step stays in the log even if it was replaced or the hook threw.
      if (auto instead = before_(number, op, path, bytes, fd)) return *instead;
    }
    return static_cast<long>(real());
  }

  Before before_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace testing_support
