// Folder generations: a backup kept as a plain folder of byte-for-byte copies,
// a "READ-ME.txt" and the completion record ".backup-complete.json" that lists
// every copy with its size and SHA-256. A folder is trusted only while that
// record still agrees with its files (complete_snapshot); restore, the finder
// and pruning all go through that one check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/file_ops.h"
#include "shell/lib.h"

namespace backup {

struct PreparedBackup;

// Writes a generation of `prepared` at `dest` (which must not exist yet):
// filled and checked in a scratch folder beside it, moved in by one rename,
// checked again and recorded as the last backup. Answers {"done", "fail",
// "dest", "complete", "last", "warning"} or one sentence; nothing appears
// under `dest` unless it is complete.
Result<Json> store_folder(const PreparedBackup& prepared, const std::filesystem::path& dest);

// True when `folder` holds a ".backup-complete.json" (version 1, at least one
// file, a non-empty "wallet.dat") whose every listed file is a backup file
// name and matches its size and SHA-256. Reads only; never fails.
bool complete_snapshot(const std::filesystem::path& folder);

// The first complete generation in `folder` named `day` or `day` + "-retry-...".
std::optional<std::filesystem::path> complete_day(const std::filesystem::path& folder, std::string_view day);

// `parent` / (prefix + "-" + 16 lower-case hex digits of a fresh random draw).
std::filesystem::path unique_generation(const std::filesystem::path& parent, std::string_view prefix);
// The same with a given draw (the random one goes through here).
std::filesystem::path generation_name(const std::filesystem::path& parent, std::string_view prefix,
                                      std::uint64_t draw);

// "YYYY-MM-DD" or "YYYY-MM-DD-retry-..." by shape (month and day unchecked):
// the only names pruning may ever delete.
bool automatic_generation_name(std::string_view name);

// Deletes the oldest complete automatic generations beyond the newest seven.
// Incomplete folders, other names and scratch folders are never touched.
void prune_complete_generations(const std::filesystem::path& folder);

// Where the daily archive copy at a drive or cloud folder lives.
struct DailyPaths {
  std::filesystem::path archive;  // place/"Sablewick-Backup"/"Sablewick.zip[.ztlock]"
  std::filesystem::path receipt;
};
DailyPaths daily_archive_paths(const std::filesystem::path& place, bool locked);

// True when the place's daily archive of that lock kind has a receipt that
// still matches it and names `day`.
bool daily_copy_complete(const std::filesystem::path& place, bool locked, std::string_view day);

// The `backup_now` command: a generation named "Sablewick-" + 16 hex digits in
// the folder `dest`, under the backup gate. File work on the blocking pool.
rt::Task<Result<Json>> backup_now(std::string dest);

// The durable file calls of store_folder (tests cut them short); answers the
// Ops it replaces.
file_ops::Ops* use_folder_file_ops(file_ops::Ops* ops);

// Registers `backup_now` (task, argument "dest").
void register_folder_commands(lib::Table& t);

}  // namespace backup
