// The automatic daily backup: one verified folder generation a UTC day in the
// data folder's "backups" (the newest seven kept), and a daily archive copy at
// every writable drive (locked as the owner's USB setting says) and every
// cloud folder (always locked). The page calls it at start and every six
// hours; a call that finds the day's work done touches nothing but the checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace backup {

struct PreparedBackup;

// The UTC calendar day of a Unix time, "YYYY-MM-DD" (year at least four digits).
std::string day_of(std::int64_t now_unix);

// One run over the given drive entries (only "writable": true ones are used)
// and cloud folders: the nothing-to-do, error or run object. Never the busy
// object; the caller holds the backup gate.
rt::Task<Json> auto_to(Json drives, Json clouds, std::int64_t now_unix);

// The day's copy at one place: skipped when it is already there, else a fresh
// archive published under the empty label.
Result<Json> publish_daily(const PreparedBackup& prepared, const std::filesystem::path& place, bool locked,
                           std::string_view day);

// Writes `result` to "backup-auto-status.json"; when that fails the answer's
// "warning" says so.
Json remember_auto_result(Json result);

// The `backup_auto` command: gate, places, run, remember, and the companion's
// "backup" notice after an error or a warning.
rt::Task<Json> backup_auto(std::int64_t now_unix);

// Registers `backup_auto` (task, argument "nowUnix").
void register_auto_commands(lib::Table& t);

}  // namespace backup
