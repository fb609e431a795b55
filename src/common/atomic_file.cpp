#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace atomic_file {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes the descriptor when the scope ends unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = target.filename().string();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

}  // namespace

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd < 0) return std::unexpected(last_error());
  if (::fsync(d.fd) != 0) return std::unexpected(last_error());
  return {};
}

namespace {

// The write itself, through the temporary file `tmp` opened with `flags`.
std::expected<void, std::error_code> write_through(const std::filesystem::path& target,
                                                   const std::filesystem::path& tmp, std::string_view data,
                                                   mode_t mode, int flags) {
  {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
    if (f.fd < 0) return std::unexpected(last_error());
    std::error_code ec;
    // The umask must not widen or narrow what the caller asked for.
    if (::fchmod(f.fd, mode) != 0) {
      ec = last_error();
    } else if (auto w = write_all(f.fd, data); !w) {
      ec = w.error();
    } else if (::fsync(f.fd) != 0) {
      ec = last_error();
    }
    if (ec) {
      ::unlink(tmp.c_str());
      return std::unexpected(ec);
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return sync_dir(target.parent_path());
}

}  // namespace

std::expected<void, std::error_code> write(const std::filesystem::path& target, std::string_view data,
                                           mode_t mode) {
  return write_through(target, temp_sibling(target), data, mode, O_EXCL);
}

std::expected<void, std::error_code> write_via(const std::filesystem::path& target,
                                               const std::filesystem::path& temp, std::string_view data,
                                               mode_t mode) {
  // A temporary of a fixed name may be left over from a write cut short.
  return write_through(target, temp, data, mode, O_TRUNC);
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<Json> read_json(const std::filesystem::path& path) {
  const auto content = read(path);
  if (!content) return std::nullopt;
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace atomic_file
