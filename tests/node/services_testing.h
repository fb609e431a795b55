// Helpers of the services tests: small programs written into a test folder,
// the stop of a node the start detached, and an IPFS API double.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "doubles/loopback_server.h"
#include "support/testing.h"

namespace services_testing {

namespace fs = std::filesystem;

// Writes an executable script (mode 0755).
inline void write_program(const fs::path& path, const std::string& script) {
  testing_support::write_file(path, script);
  fs::permissions(path, fs::perms(0755));
}

inline bool lock_is_free(const fs::path& datadir) {
  const int fd = ::open((datadir / ".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Ends a node running detached on the folder (no child of the test, so it is
// found by its pid file) and waits until its lock is free.
inline void stop_detached(const fs::path& datadir) {
  using namespace std::chrono_literals;
  if (lock_is_free(datadir)) return;
  const std::string text = testing_support::read_file(datadir / "ravend.pid");
  if (text.empty()) return;
  const pid_t pid = std::stoi(text);
  ::kill(pid, SIGTERM);
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (lock_is_free(datadir)) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
}

// The IPFS HTTP API as far as the status probe sees it: every request gets the
// scripted status (or, when silent, nothing at all until the client leaves).
class IpfsApiDouble : public doubles::LoopbackServer {
 public:
  explicit IpfsApiDouble(int status, bool silent = false) : status_(status), silent_(silent) { start(); }
  ~IpfsApiDouble() override { stop(); }

  // "METHOD target" of each request received.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int fd) override {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return release(fd);
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto first = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(first.substr(0, first.rfind(' ')));
    }
    if (silent_) {
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      return release(fd);
    }
    const std::string body = R"({"ID":"12D3KooWtest"})";
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status_) +
        " Scripted\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    release(fd);
  }

  int status_;
  bool silent_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace services_testing
