// A child process with a small tmpfs of its own (a user and mount namespace),
// for tests of a full disk. Header only.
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

// Runs `body` in a child with a small tmpfs mounted at `where` (a user and
// mount namespace of its own); answers the child's exit code, or -1 when this
// machine refuses such namespaces.
inline int run_in(const std::filesystem::path& where, const char* size, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(200);
    testing_support::write_file("/proc/self/setgroups", "deny");
    testing_support::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    testing_support::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(200);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) ::_exit(200);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

}  // namespace small_tmpfs
