#include "backup/recover_open.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "backup/lockbox.h"
#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/text.h"
#include "host/paths.h"

namespace recover {

namespace fs = std::filesystem;

namespace open_detail {
namespace {

// True when `inner` is `outer` or lies inside it, component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The source may not be the scratch folder or lie in it: opening it would
// first remove what it is about to read. When either path cannot be resolved
// (no scratch folder yet) there is nothing to collide with.
bool in_scratch(const fs::path& source) {
  std::error_code e1;
  std::error_code e2;
  const fs::path s = fs::canonical(source, e1);
  const fs::path scratch = fs::canonical(scratch_dir(), e2);
  return !e1 && !e2 && inside(s, scratch);
}

bool starts_locked(const restore_files::OpenFile& file) {
  char head[8];
  ssize_t n;
  do {
    n = ::pread(file.fd(), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == lockbox::LOCK_MAGIC;
}

// Unlocks into "backup.zip" of the scratch folder, trying this computer's key,
// then the pass text as a paper key, then as the pass phrase of the file's
// trailer. The plaintext takes its name only once its tag has checked, so a
// wrong key leaves nothing behind for the next try to trip over.
Result<void> unlock(const restore_files::OpenFile& source, const fs::path& scratch, std::string_view pass) {
  // Only the trailer is read here; the body is streamed by each try.
  auto layout = lockbox::read_layout(source.fd());
  if (!layout) return fail(layout.error());
  if (auto key = lockbox::key_get_or_make()) {
    if (lockbox::unlock_into(source.fd(), *key, scratch, kUnlockedName)) return {};
  }
  if (text::trim_white_space(pass).empty()) return fail(std::string(kOtherComputer));
  if (auto key = lockbox::from_paper(pass)) {
    if (lockbox::unlock_into(source.fd(), *key, scratch, kUnlockedName)) return {};
  }
  if (layout->body_size == layout->file_size) return fail(std::string(kNoPassWay));
  // A trailer longer than any envelope of ours cannot open a key of ours.
  if (!layout->envelope) return fail(std::string(lockbox::kKeyDamaged));
  auto key = lockbox::unwrap_key(*layout->envelope, pass);
  if (!key) return fail(key.error());
  if (!lockbox::unlock_into(source.fd(), *key, scratch, kUnlockedName)) return fail(std::string(kPassRightFileDamaged));
  return {};
}

Result<void> fill(const restore_files::OpenFile& source, const fs::path& name, const fs::path& scratch,
                  std::string_view pass, restore_files::UnpackReport* report) {
  if (!starts_locked(source) && !locked_by_name(name)) return restore_files::extract_archive(source, scratch, report);
  if (auto opened = unlock(source, scratch, pass); !opened) return opened;
  auto unlocked = restore_files::regular_file(scratch / std::string(kUnlockedName));
  if (!unlocked) return fail(unlocked.error());
  return restore_files::extract_archive(*unlocked, scratch, report);
}

}  // namespace
}  // namespace open_detail

fs::path scratch_dir() { return paths::app_dir() / std::string(kScratchName); }

bool locked_by_name(const fs::path& name) {
  const std::string file = name.filename().string();
  const auto dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(file).substr(dot + 1);
  return ext == "ztlock" || ext == "잠김";
}

Result<fs::path> unpack_with(const fs::path& source, std::string_view pass, restore_files::UnpackReport* report) {
  if (open_detail::in_scratch(source)) return fail(std::string(kScratchAsSource));
  std::error_code ec;
  if (fs::is_directory(source, ec)) return source;
  if (!fs::is_regular_file(source, ec)) return fail(std::string(kNeitherFileNorFolder));
  auto file = restore_files::regular_file(source);
  if (!file) return fail(file.error());
  return unpack_file(*file, source, pass, report);
}

Result<fs::path> unpack_file(const restore_files::OpenFile& source, const fs::path& name, std::string_view pass,
                             restore_files::UnpackReport* report) {
  if (open_detail::in_scratch(name)) return fail(std::string(kScratchAsSource));
  if (auto removed = cleanup_opened(); !removed) return fail(std::string(kCleanupFailed) + removed.error());
  if (auto made = atomic_file::make_dirs(paths::app_dir()); !made) return fail(made.error().message());
  const fs::path scratch = scratch_dir();
  if (::mkdir(scratch.c_str(), 0700) != 0) return fail(file_ops::describe(errno));
  auto filled = open_detail::fill(source, name, scratch, pass, report);
  if (filled) return scratch;
  if (auto removed = cleanup_opened(); !removed) return fail(filled.error() + std::string(kScratchLeft) + removed.error());
  return fail(filled.error());
}

Result<void> cleanup_opened() {
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace recover
