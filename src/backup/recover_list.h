// The restorable backups: this computer's dated generations in the data
// folder's "backups", graded by their completion record, joined with what the
// finder finds at the backup places.
#pragma once

#include <filesystem>
#include <vector>

#include "backup/backup_find.h"
#include "common/core.h"
#include "shell/lib.h"

namespace recover {

namespace restore_files {

// {"root", "folders"}: the generations in `folder` (real folders named
// "YYYY-MM-DD" or "YYYY-MM-DD-retry-<hex>"), greatest name first, each row
// {"day", "path", "wallet", "complete", "verification", "warning"}, graded
// "complete", "legacy" (no completion record) or "invalid" (a record the
// check refuses). Never fails: an unreadable folder has no rows.
Json backup_list(const std::filesystem::path& folder, const backup_find::CompleteCheck& complete);

}  // namespace restore_files

// The finder's answer over the places and the listing's offered generations,
// with the listing's "invalid" generations appended to its rejects.
Json combined_backups(const Json& listing, const std::vector<backup_find::Place>& places,
                      const backup_find::CompleteCheck& complete);

// The answer of `backup_folders` for the given generations folder and places:
// {"root", "folders", "items", "rejected"}.
Json backup_folders_at(const std::filesystem::path& generations,
                       const std::vector<backup_find::Place>& places,
                       const backup_find::CompleteCheck& complete);

// backup_folders (on the blocking pool), node_identity, node_rename {name}.
void register_list_commands(lib::Table& t);

}  // namespace recover
