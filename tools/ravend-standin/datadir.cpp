#include "datadir.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"

namespace datadir {
namespace {

constexpr const char* kCookie = ".cookie";
constexpr const char* kPid = "ravend.pid";

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

std::optional<Lock> Lock::take(const std::filesystem::path& dir) {
  const int fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // A POSIX record lock over the whole file, as the node takes it (not an
  // flock: the two kinds do not see each other, and the program looks for this one).
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return Lock(fd);
}

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the record lock
}

std::string lock_conflict_line(const std::filesystem::path& dir) {
  return "Cannot obtain a lock on data directory " + dir.string() + ". Ravend is probably already running.";
}

void log(const std::filesystem::path& dir, std::string_view line) {
  // O_APPEND keeps lines whole when a second node on the folder writes its lock line.
  const int fd = ::open((dir / "debug.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = timestamp() + " " + std::string(line) + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;  // a log line that cannot be written is not worth stopping for
  ::close(fd);
}

bool write_cookie(const std::filesystem::path& dir, const std::string& cookie) {
  return atomic_file::write(dir / kCookie, cookie, 0600).has_value();
}

void remove_cookie(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / kCookie, ec);
}

void write_pid(const std::filesystem::path& dir) {
  (void)atomic_file::write(dir / kPid, std::to_string(::getpid()) + "\n", 0644);
}

void remove_pid(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / kPid, ec);
}

void ensure_wallet_marker(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::exists(dir / "wallet.dat", ec)) return;
  (void)atomic_file::write(dir / "wallet.dat", "", 0600);
}

bool corrupt(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::exists(dir / "standin-corrupt", ec);
}

void clear_corrupt(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove(dir / "standin-corrupt", ignored);
}

}  // namespace datadir
