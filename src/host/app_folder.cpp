#include "host/app_folder.h"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "host/paths.h"

namespace app_folder {

void harden() {
  harden_dir(paths::app_dir());
  // A seed written half-way by an interrupted wallet creation must not linger.
  ::unlink(paths::app_file(".seed.tmp").c_str());
  const auto node = paths::vezav_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(node, ec)) harden_dir(node);
}

void harden_dir(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  // Only widening is undone; an owner's stricter choice (0500) is kept.
  if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
}

}  // namespace app_folder
