// What a backup of this computer carries: the ten shop files of the app
// folder and the node's wallet, and the survey that the owner's screens show
// before a backup is made (what it would hold now, what it leaves out, the
// last backup and the automatic backups' state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <utility>
#include <string>
#include <vector>

#include "common/core.h"

namespace backup {

// One backup at a time in the whole program: the desk's backup commands and
// the owner's phone route each take the one permit without waiting and refuse
// with their own busy sentence when it is taken.
inline std::binary_semaphore BACKUP_GATE{1};

// Holds BACKUP_GATE's permit until destroyed.
class GatePermit {
 public:
  GatePermit() = default;
  GatePermit(GatePermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  GatePermit& operator=(GatePermit&&) = delete;
  ~GatePermit() {
    if (held_) BACKUP_GATE.release();
  }

  // The permit, or nothing at once when another backup holds it.
  static std::optional<GatePermit> try_take() {
    if (!BACKUP_GATE.try_acquire()) return std::nullopt;
    GatePermit permit;
    permit.held_ = true;
    return permit;
  }

 private:
  bool held_ = false;
};

// "다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요."
extern const char* const kBusy;
// "폴더가 아닙니다. 저장할 폴더를 고르세요."
extern const char* const kNotAFolder;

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

// Bytes read and their lower-case hexadecimal SHA-256.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// Reads the file once, 64 KiB at a time (never whole), links followed. Fails
// with a Korean sentence when it cannot be opened or is not a regular file,
// with the system's text when its metadata or a read fails midway.
Result<FileDigest> file_digest(const std::filesystem::path& path);

// Today's UTC date, "YYYY-MM-DD".
std::string today();

// The same for a given count of Unix seconds (before 1970 counts as 1970).
std::string day_text(std::int64_t unix_seconds);

// The user's documents folder: the first existing of home/"Documents",
// home/"문서" and $OneDrive/"Documents"; home/"Documents" when none exists.
std::filesystem::path documents_dir();

// Where backups go when the owner names no folder: the documents folder,
// made with its parents when missing; the home folder when it still is not a
// folder. Never fails.
std::filesystem::path default_backup_parent();

// The "READ-ME.txt" put into every backup, naming the records' string "name"s
// in order. The same records always give the same bytes.
std::string backup_readme(const std::vector<Json>& records);

// The hidden receipt beside a backup file: "." + its name + ".complete.json".
std::filesystem::path receipt_path(const std::filesystem::path& file);

// True when the file's digest succeeds and equals the receipt's "size" and
// "sha256"; other keys are not looked at.
bool matching_receipt_value(const std::filesystem::path& file, const Json& receipt);

// The file's receipt when it can be read and still matches the file.
std::optional<Json> matching_receipt(const std::filesystem::path& file);

// Notes the backup just made (holding the wallet) in "backup-last.json":
// {"at", "dest", "count"}, the whole file replaced.
Result<void> record_backup(const std::filesystem::path& dest, std::uint64_t count);

// "backup-last.json" after rebase_dest, or null when missing or not JSON.
Json last_backup();

// {"items", "excluded", "last", "automatic"}. Never fails: a file whose
// metadata cannot be read shows "exists": false, an unreadable record null.
Json backup_survey();

}  // namespace backup
