#include "host/app_folder.h"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/text.h"
#include "host/paths.h"

namespace app_folder {

std::string not_ours_text(const std::filesystem::path& folder) {
  return "자료 폴더(" + text::utf8_lossy(folder.string()) +
         ")의 주인이 지금 사용자가 아닙니다. 다른 사용자의 폴더에는 가게 자료와 열쇠를 둘 수 없어 시작하지 "
         "않았습니다. 폴더 주인을 바로잡거나 다른 폴더를 정해 주세요.";
}

Result<void> harden() {
  const auto app = paths::app_dir();
  struct stat st {};
  // Followed through a link: what counts is who owns the folder the files land in.
  if (::stat(app.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return fail(not_ours_text(app));
  harden_dir(app);
  // A seed written half-way by an interrupted wallet creation must not linger.
  ::unlink(paths::app_file(".seed.tmp").c_str());
  const auto node = paths::vezav_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(node, ec)) harden_dir(node);
  return {};
}

void harden_dir(const std::filesystem::path& folder) {
  if (!atomic_file::make_dirs(folder)) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  // Only widening is undone; an owner's stricter choice (0500) is kept.
  if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
}

}  // namespace app_folder
