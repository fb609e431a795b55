#include "support/loopback.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

// Ports are taken from below the kernel's range for outgoing connections
// (32768 and up): a port the kernel hands out as "free" is free only until the
// next connection anywhere on the machine takes it as its own end, and with
// many tests side by side that happens often enough to fail a test that
// closes the port and starts a server on it a moment later.
namespace {

// A port handed to one test is kept from every other test process on the
// machine for a while: a test often closes the port it was given and starts a
// server there seconds later, and without this another test walking the same
// range could take it in between. Each handed-out port leaves a file named
// after it; a file younger than the hold keeps the port from the others.
bool reserve_port(std::uint16_t port) {
  constexpr auto kHold = std::chrono::minutes(3);
  static const std::filesystem::path dir = [] {
    // Every test process of the machine must see the same notes, whatever
    // temporary folder of its own the test runs with.
    const char* shared = std::getenv("SABLEWICK_TEST_SHARED_TMPDIR");
    auto d = (shared != nullptr && *shared != '\0' ? std::filesystem::path(shared)
                                                    : std::filesystem::temp_directory_path()) /
             "sablewick-test-ports";
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    return d;
  }();
  const std::string file = (dir / std::to_string(port)).string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EEXIST) return true;  // no place to keep the note: the bind alone decides
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    if (age < kHold) return false;
    ::unlink(file.c_str());  // an old note: the port is free to hand out again
  }
  return false;
}

}  // namespace

int bind_loopback(std::uint16_t* port, bool listen) {
  constexpr std::uint32_t kLow = 20000, kHigh = 32767;
  static std::atomic<std::uint32_t> next = [] {
    std::random_device seed;
    return kLow + seed() % (kHigh - kLow + 1);
  }();
  for (int attempt = 0; attempt < 4096; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("loopback socket: socket failed");
    // Each process walks on from its own random start, so two processes that
    // start together rarely try the same ports, and one never tries a port twice.
    const std::uint32_t step = next.fetch_add(7919);
    const auto candidate = static_cast<std::uint16_t>(kLow + step % (kHigh - kLow + 1));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(candidate);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      continue;
    }
    if (!reserve_port(candidate)) {
      ::close(fd);
      continue;
    }
    if (listen && ::listen(fd, 64) != 0) {
      ::close(fd);
      throw std::runtime_error("loopback socket: listen failed");
    }
    *port = candidate;
    return fd;
  }
  throw std::runtime_error("loopback socket: no free port");
}

}  // namespace testing_support
