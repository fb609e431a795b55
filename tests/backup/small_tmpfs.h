// A child process with a user and mount namespace of its own, where a test
// may mount small tmpfs folders (a full disk, a busy mount point) without
// touching the machine's mounts. Header only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testing.h"

namespace small_tmpfs {

// In the child: mounts a tmpfs of `size` (as "100k") at the existing `where`.
inline bool mount_at(const std::filesystem::path& where, const char* size) {
  return ::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// Runs `body` in a child inside its own namespaces; answers the child's exit
// code, -1 when this machine refuses such namespaces, -2 when the child died.
inline int run_isolated(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(200);
    testing_support::write_file("/proc/self/setgroups", "deny");
    testing_support::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    testing_support::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(200);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// The same with a tmpfs of `size` mounted at `where` first.
inline int run_in(const std::filesystem::path& where, const char* size, const std::function<int()>& body) {
  return run_isolated([&] { return mount_at(where, size) ? body() : 200; });
}

}  // namespace small_tmpfs
