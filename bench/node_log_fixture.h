// A node log fixture for the benches that read a debug.log from its end: a
// fresh app folder naming a node folder whose debug.log is `size` bytes, a hole
// followed by `tail`, and the bytes this process has read so far.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace node_log_fixture {

inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Sets ZULTO_VEZAV_HOME to the new folder and answers it.
inline std::filesystem::path make_log(const char* name_prefix, std::uint64_t size, const std::string& tail) {
  std::string name = std::string("/tmp/") + name_prefix + "-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(name.data());
  std::filesystem::create_directories(home / "node");
  std::ofstream(home / "vezav-datadir.txt") << (home / "node").string();
  const std::filesystem::path log = home / "node" / "debug.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto hole = static_cast<off_t>(size - tail.size());
  const bool made = fd >= 0 && ::ftruncate(fd, hole) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), hole) == static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (!made) std::abort();
  ::setenv("ZULTO_VEZAV_HOME", home.c_str(), 1);
  return home;
}

}  // namespace node_log_fixture
