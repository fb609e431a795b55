// What a backup of this computer carries: the ten shop files of the app
// folder and the node's wallet, and the survey that the owner's screens show
// before a backup is made (what it would hold now, what it leaves out, the
// last backup and the automatic backups' state).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/core.h"

namespace backup {

struct ManifestEntry {
  std::string name;            // also the entry name inside a backup
  std::filesystem::path path;  // in the app folder
  std::string description;     // what is lost without the file
};

// The ten shop files in their fixed order, built from the current app folder.
std::vector<ManifestEntry> manifest();

// A last-backup or automatic-backup record whose "dest" lies in the old
// default app folder, pointed at the same file in the folder now in use. Any
// other value comes back unchanged.
Json rebase_dest(Json value);

// {"items", "excluded", "last", "automatic"}. Never fails: a file whose
// metadata cannot be read shows "exists": false, an unreadable record null.
Json backup_survey();

}  // namespace backup
