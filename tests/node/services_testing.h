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
#include <sys/socket.h>
#include <unistd.h>

#include "doubles/ipfs_api_double.h"
#include "support/standin.h"
#include "support/testing.h"

namespace services_testing {

using doubles::IpfsApiDouble;

namespace fs = std::filesystem;

// Writes an executable script (mode 0755).
inline void write_program(const fs::path& path, const std::string& script) {
  testing_support::write_file(path, script);
  fs::permissions(path, fs::perms(0755));
}

inline bool lock_is_free(const fs::path& datadir) {
  return !standin::folder_locked(datadir);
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

}  // namespace services_testing
