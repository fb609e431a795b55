#include "common/file_stamp.h"

#include <cerrno>
#include <chrono>
#include <mutex>

#include <sys/stat.h>

namespace file_stamp {

namespace {

// Longer than any file system's time step (FAT keeps even seconds) and than
// the coarse clock the kernel stamps files with.
constexpr std::int64_t kSettleNs = 2'000'000'000;

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

Stamp from(const struct stat& st) {
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtime_ns = ns_of(st.st_mtim);
  s.ctime_ns = ns_of(st.st_ctim);
  return s;
}

std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;

}  // namespace

std::optional<Stamp> of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from(st);
}

std::optional<Seen> seen(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Seen{false, from(st)};
  if (errno == ENOENT) return Seen{true, {}};
  return std::nullopt;
}

std::optional<Stamp> of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return from(st);
}

std::int64_t now_ns() {
  {
    std::lock_guard hold(g_clock_lock);
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void use_clock(std::function<std::int64_t()> clock) {
  std::lock_guard hold(g_clock_lock);
  g_clock = std::move(clock);
}

bool settled(const Stamp& stamp, std::int64_t now) {
  // The change time moves with every write and with a reset of the
  // modification time, which a copy keeping its times makes.
  const std::int64_t last = stamp.mtime_ns > stamp.ctime_ns ? stamp.mtime_ns : stamp.ctime_ns;
  return now - last > kSettleNs;
}

Kept::Look Kept::look(const std::filesystem::path& path, const ReadFn& read) {
  Look out;
  out.stamp = of(path);
  const bool mine = held_ && path_ == path;
  if (mine && trusted_ && out.stamp && out.stamp == stamp_) {
    out.same = true;
    return out;
  }
  if (const int r = read(path, &out.text); r < 0) {
    forget();
    out.error = -r;
    out.text.clear();
    return out;
  }
  if (mine && out.text == text_) {
    // Unchanged after all: from now on the stamp alone may tell, once it
    // was taken long enough after the last change.
    stamp_ = out.stamp;
    trusted_ = out.stamp && settled(*out.stamp, now_ns());
    out.same = true;
    out.text.clear();
  }
  return out;
}

void Kept::keep(const std::filesystem::path& path, const std::optional<Stamp>& stamp, std::string text) {
  held_ = true;
  path_ = path;
  stamp_ = stamp;
  trusted_ = stamp && settled(*stamp, now_ns());
  text_ = std::move(text);
}

void Kept::keep_own(const std::filesystem::path& path, ino_t written, std::string text) {
  const auto stamp = of(path);
  keep(path, stamp, std::move(text));
  // Whole seconds in both times: a file system that keeps no finer ones.
  const bool fine = stamp && (stamp->mtime_ns % 1'000'000'000 != 0 || stamp->ctime_ns % 1'000'000'000 != 0);
  if (stamp && stamp->ino == written && fine) trusted_ = true;
}

void Kept::forget() {
  held_ = false;
  trusted_ = false;
  path_.clear();
  stamp_.reset();
  text_.clear();
  text_.shrink_to_fit();
}

}  // namespace file_stamp
