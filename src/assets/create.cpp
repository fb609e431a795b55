#include "assets/create.h"

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "common/text.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "wallet/words.h"

namespace create {
namespace {

inline constexpr std::size_t kChunkBytes = 65'536;

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string fingerprint_of(const std::array<std::uint8_t, 32>& digest) {
  std::vector<std::uint8_t> bytes{0x12, 0x20};
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  return words::base58(bytes);
}

Result<Json> fingerprint_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::string(kReadFailed));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxBytes) return fail(std::string(kTooBig));
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(std::string(kReadFailed));
  // One buffer streamed through the hash: memory stays flat whatever the size.
  std::vector<char> chunk(kChunkBytes);
  digest::Sha256 hash;
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(kReadFailed));
    }
    if (n == 0) break;
    hash.update(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  Json out = Json::object();
  out["fingerprint"] = fingerprint_of(hash.finish());
  out["name"] = text::utf8_lossy(std::filesystem::path(path).filename().string());
  out["size"] = size;
  return out;
}

rt::Task<Result<Json>> create_dropped_fingerprint(std::string path) {
  if (!dropbox::was_dropped(path)) co_return fail(std::string(kNotDropped));
  auto job = [path] { return fingerprint_file(path); };
  try {
    co_return co_await rt::blocking(std::move(job));
  } catch (...) {
    co_return fail(std::string(kReadFailed));
  }
}

void register_commands(lib::Table& table) {
  table.task("create_dropped_fingerprint", {"path"},
             [](std::string path) { return create_dropped_fingerprint(std::move(path)); });
}

}  // namespace create
