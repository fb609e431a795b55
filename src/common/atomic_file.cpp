/*
 * Writes and reads whole files through the shared file_ops layer, reporting failures as error
 * codes instead of exceptions. Writers put the data in a temporary file first and only then give
 * it the target name. One path replaces an existing target through file_ops::replace; the other
 * builds the file itself, flushes it and moves it with a rename that refuses an existing target.
 * The file_ops calls report errors as negative errno values, which are turned into std::error_code
 * on the way out.
 */
#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "common/file_ops.h"
#include "common/json.h"

namespace atomic_file {
namespace {

// Takes the negative form, so -ENOENT becomes ENOENT; code reading errno directly must negate it
// first.
std::error_code code(int negated_errno) {
  return {-negated_errno, std::system_category()};
}

// Process id and counter keep names apart between processes and threads: for "a/b.json" in process
// 41 the first call gives "a/b.json.tmp-41-0". Staying in the target's directory lets a rename or
// hard link work, as neither can cross file systems.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = target.filename().string();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

std::expected<void, std::error_code> write_through(const std::filesystem::path& target,
                                                   const std::filesystem::path& tmp, std::string_view data,
                                                   mode_t mode, file_ops::Create how) {
  auto r = file_ops::replace(file_ops::system(), target, tmp, data, mode, how);
  if (!r) return std::unexpected(std::error_code(r.error().error, std::system_category()));
  return {};
}

}  // namespace

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  if (const int r = file_ops::system().sync_dir(dir); r != 0) return std::unexpected(code(r));
  return {};
}

std::expected<void, std::error_code> write(const std::filesystem::path& target, std::string_view data,
                                           mode_t mode) {
  return write_through(target, temp_sibling(target), data, mode, file_ops::Create::exclusive);
}

std::expected<void, std::error_code> write_via(const std::filesystem::path& target,
                                               const std::filesystem::path& temp, std::string_view data,
                                               mode_t mode) {
  // A temporary of a fixed name may be left over from a write cut short.
  return write_through(target, temp, data, mode, file_ops::Create::truncate);
}

std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // Only these two errors mean the flag is unsupported; others, such as EEXIST for a taken name,
    // go to the caller.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(code(-errno));
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(code(-errno));
    // Both names exist at this point. If the old one cannot be removed, the new one is taken back,
    // and errno is saved first because that second unlink may overwrite it.
    if (::unlink(from.c_str()) != 0) {
      const int e = errno;
      ::unlink(to.c_str());
      return std::unexpected(code(-e));
    }
  }
  // The rename lasts through a crash only once the directory entries are flushed, in both
  // directories if they differ.
  auto& ops = file_ops::system();
  if (const int r = ops.sync_dir(to.parent_path()); r != 0) return std::unexpected(code(r));
  if (from.parent_path() != to.parent_path()) {
    if (const int r = ops.sync_dir(from.parent_path()); r != 0) return std::unexpected(code(r));
  }
  return {};
}

std::expected<void, std::error_code> write_new(const std::filesystem::path& target, std::string_view data,
                                               mode_t mode) {
  return write_new_pieces(target, [data](const Put& put) { put(data); }, mode);
}

std::expected<void, std::error_code> write_new_pieces(const std::filesystem::path& target,
                                                      const std::function<void(const Put&)>& make, mode_t mode) {
  auto& ops = file_ops::system();
  const auto tmp = temp_sibling(target);
  const int fd = ops.create(tmp, mode, file_ops::Create::exclusive);
  if (fd < 0) return std::unexpected(code(fd));
  int r = 0;
  // A long file is started on its way to the disk as it is written, so the
  // flush at its end waits only for the last of it.
  constexpr off_t kUnflushed = 8 << 20;
  off_t written = 0;
  off_t started = 0;
  try {
    make([&](std::string_view piece) {
      // After a failure the remaining pieces are dropped, but `make` still runs to its end; the
      // first error is kept.
      if (r != 0) return;
      r = file_ops::write_all(ops, fd, piece);
      written += static_cast<off_t>(piece.size());
      // With 3 MiB pieces, the third brings the unflushed part to 9 MiB and starts bytes 0 to 9
      // MiB; counting resumes from there. The result is ignored because sync_file below decides
      // success.
      if (r == 0 && written - started >= kUnflushed) {
        (void)::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
        started = written;
      }
    });
  } catch (...) {
    ops.close(fd);
    ops.unlink(tmp);
    throw;
  }
  // The flush must come before the rename, or a crash could leave the target name on incomplete
  // data. The descriptor is closed even after an error, and a close error counts only if nothing
  // failed earlier.
  if (r == 0) r = ops.sync_file(fd);
  const int closed = ops.close(fd);
  if (r == 0) r = closed;
  if (r != 0) {
    ops.unlink(tmp);
    return std::unexpected(code(r));
  }
  if (auto moved = rename_no_replace(tmp, target); !moved) {
    ops.unlink(tmp);
    return moved;
  }
  return {};
}

std::expected<void, std::error_code> make_dirs(const std::filesystem::path& dir) {
  auto& ops = file_ops::system();
  int r = ops.make_dir(dir);
  // Parents are made only when missing: for "/x/y/z" with just "/x" present, z fails, the
  // recursion makes y, then z is tried again. An empty parent or the root ends the recursion.
  if (r == -ENOENT) {
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::unexpected(code(r));
    if (auto up = make_dirs(parent); !up) return up;
    r = ops.make_dir(dir);
  }
  if (r < 0) return std::unexpected(code(r));
  return {};
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path) {
  std::string out;
  if (const int r = file_ops::system().read(path, &out); r != 0) return std::unexpected(code(r));
  return out;
}

// An unreadable file and invalid JSON both give nullopt, while a file holding the literal null
// gives a Json null.
std::optional<Json> read_json(const std::filesystem::path& path) {
  const auto content = read(path);
  if (!content) return std::nullopt;
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace atomic_file
