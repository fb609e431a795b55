/*
 * Builds the ordered folder list for miner programs, searches it for a bare name, and judges a
 * full program path. The list is built anew at each call, so a change of PATH counts at once.
 * check_miner_path stands apart: it uses no folder list, just the state of the file itself.
 */
#include "mining/miner_path.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/proc.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace mining {

std::vector<fs::path> miner_folders_from(const fs::path& home, std::string_view path_env) {
  std::vector<fs::path> out{"/opt/homebrew/bin", "/usr/local/bin", home / "Downloads", home / "Applications",
                            home / "bin"};
  while (!path_env.empty()) {
    // With PATH "/usr/bin::bin:/usr/local/bin" just "/usr/bin" is added: the empty and the
    // relative entry are skipped and the last one is already listed.
    const auto colon = path_env.find(':');
    const std::string_view dir = path_env.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      fs::path p(dir);
      bool seen = false;
      for (const auto& have : out)
        seen = seen || have == p;
      if (!seen) out.push_back(std::move(p));
    }
    if (colon == std::string_view::npos) break;
    path_env.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<fs::path> miner_folders() {
  const char* path = std::getenv("PATH");
  return miner_folders_from(paths::home(), path ? path : "");
}

std::optional<std::string> find_miner(std::string_view name) {
  return proc::find_in_path(std::string(name), miner_folders());
}

PathVerdict check_miner_path(const fs::path& path) {
  if (!path.is_absolute()) return PathVerdict::NotFound;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathVerdict::NotFound;  // follows links
  if (!S_ISREG(st.st_mode)) return PathVerdict::NotFound;
  // A file others can change could be swapped for anything between the
  // owner's choice and the start.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return PathVerdict::Unsafe;
  // An owner can change the file whatever its mode bits say, so a third user's file is refused
  // too.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return PathVerdict::Unsafe;
  if (::access(path.c_str(), X_OK) != 0) return PathVerdict::Unsafe;
  return PathVerdict::Ok;
}

}  // namespace mining
