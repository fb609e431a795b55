// Crash-safe whole-file writes and plain reads.
//
// A write goes to a temporary sibling created with the given mode, is flushed to
// disk, renamed over the target, and the folder is flushed so the rename itself
// survives a power cut. Readers therefore see the old file or the new one, never
// a torn mix. Named writers of the stores wrap this one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "common/core.h"

namespace atomic_file {

// Replaces `target` with `data`. The folder must exist. Mode defaults to 0600.
std::expected<void, std::error_code> write(const std::filesystem::path& target, std::string_view data,
                                           mode_t mode = 0600);

// The same through a temporary of a fixed name beside the target (a file
// format may name it, as "vezav.conf.tmp"), replaced if one was left behind.
std::expected<void, std::error_code> write_via(const std::filesystem::path& target,
                                               const std::filesystem::path& temp, std::string_view data,
                                               mode_t mode = 0600);

// Creates `target` with `data` like `write`, but only while nothing is at that
// name (not even a dangling link): fails with EEXIST instead of replacing.
std::expected<void, std::error_code> write_new(const std::filesystem::path& target, std::string_view data,
                                               mode_t mode = 0600);

// The same with the bytes handed over piece by piece: `make` calls `put` with
// each, and each is written as it comes, so no whole copy need be made first.
// A piece that cannot be written fails the write; the pieces after it are
// dropped.
using Put = std::function<void(std::string_view)>;
std::expected<void, std::error_code> write_new_pieces(const std::filesystem::path& target,
                                                      const std::function<void(const Put&)>& make, mode_t mode = 0600);

// Renames `from` to `to` only while nothing is at `to` (EEXIST otherwise), so a
// file that appeared there a moment ago is never lost; then flushes the folders.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Creates the folder and every missing parent, each new one open to this user
// only (0700): what the program keeps may hold keys and wallet records.
// Folders already there keep their mode.
std::expected<void, std::error_code> make_dirs(const std::filesystem::path& dir);

// Flushes a folder's entries (after a rename or unlink inside it).
std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir);

// The whole content of a regular file, or the reason it could not be read.
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);

// A small JSON store's whole content; nothing when the file is missing,
// unreadable or not JSON, which each store answers with its own fresh value.
std::optional<Json> read_json(const std::filesystem::path& path);

}  // namespace atomic_file
