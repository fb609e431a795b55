// Helpers the host tests share: sparse files for size counting, and stand-in
// child processes for the daemon registry.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include "common/core.h"
#include "common/json.h"
#include "shell/lib.h"

extern char** environ;

namespace host_testing {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A file of the given length that takes no disk space.
inline bool sparse_file(const std::filesystem::path& path, std::uint64_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

// Starts `sleep 60` with the given argv[0] (what ps shows first); 0 on failure.
inline pid_t spawn_sleeper(const std::string& shown_as = "sleep") {
  std::string arg0 = shown_as;
  std::string seconds = "60";
  char* argv[] = {arg0.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

// True while the child runs and has not been reaped.
inline bool still_running(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// True when someone already reaped the child (it is no longer ours to wait for).
inline bool reaped_elsewhere(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

inline void kill_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Dispatches one call through a table and answers what the command answered,
// waiting for commands that answer from another thread (at most 30 s).
inline lib::Answer dispatch(const lib::Table& table, const std::string& name, Json payload) {
  struct Box {
    std::mutex lock;
    std::condition_variable done;
    std::optional<lib::Answer> got;
  };
  auto box = std::make_shared<Box>();
  const bool found = table.dispatch(lib::Call{"main", name, std::move(payload), lib::Responder([box](lib::Answer a) {
                                                std::lock_guard guard(box->lock);
                                                box->got = std::move(a);
                                                box->done.notify_all();
                                              })});
  if (!found) return std::unexpected("not found: " + name);
  std::unique_lock guard(box->lock);
  if (!box->done.wait_for(guard, std::chrono::seconds(30), [&] { return box->got.has_value(); }))
    return std::unexpected("no answer from " + name);
  return *box->got;
}

}  // namespace host_testing
