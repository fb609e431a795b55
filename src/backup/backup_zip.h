// Preparing verified copies of what a backup holds, and the locked zip archive
// made from them.
//
// A backup runs in three stages: prepare_backup gathers the wallet (through
// the node) and the shop files into a private workspace in the app folder,
// each with a record {name, what, size, sha256}; publish_archive zips those
// copies, reads the zip back against the records, locks it, opens the locked
// copy again and checks it a second time, and only then publishes it into
// "Sablewick-Backup" at the destination with a receipt beside it; the wallet
// backup is noted in "backup-last.json". Callers hold BACKUP_GATE around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace backup_storage {
class Workspace;
}  // namespace backup_storage

namespace backup {

// What the first stage hands on. Dropping it removes the workspace with
// every copy in it.
struct PreparedBackup {
  PreparedBackup();
  PreparedBackup(PreparedBackup&&) noexcept;
  PreparedBackup& operator=(PreparedBackup&&) noexcept;
  ~PreparedBackup();

  std::unique_ptr<backup_storage::Workspace> workspace;
  // The workspace's folder: the copies lie in it under their record names.
  std::filesystem::path folder;
  // {"name", "what", "size", "sha256"}: the wallet's first when asked for,
  // then each existing manifest file in manifest order.
  std::vector<Json> files;
  // Present when the wallet was included and the node answered
  // "getwalletinfo": whether that answer carries "unlocked_until".
  std::optional<bool> wallet_encrypted;
};

// The record of one copy: {"name", "what", "size", "sha256"}.
Json file_record(const std::string& name, const std::string& what, const FileDigest& digest);

// Copies of the wallet (when asked: the node writes it, "backupwallet") and of
// every existing shop file, each digested, the shop files checked to be one
// JSON document. On failure nothing is left in the app folder.
rt::Task<Result<PreparedBackup>> prepare_backup(bool include_wallet);

// The same for callers already on a blocking thread (the node asked through
// the blocking gateway call).
Result<PreparedBackup> prepare_backup_blocking(bool include_wallet);

// The label as it goes into a file name: trimmed, its first 48 characters,
// anything but letters, digits (any script) and "-" made "_".
std::string clean_label(std::string_view label);

// "Sablewick-<cleaned label>", or "Sablewick" for an empty one.
std::string base_name(std::string_view label);

// The size in MiB with one decimal and " MB" ("1.5 MB").
std::string size_text(std::uint64_t bytes);

// Writes "archive"'s zip: one Deflate entry per record from the copy of that
// name in `copies`, then "READ-ME.txt"; every entry dated 1980-01-01 00:00, no
// ZIP64 (an entry over 4 GiB − 1 is refused). Flushed to disk before it answers.
Result<void> write_archive(const std::vector<Json>& records, const std::filesystem::path& copies,
                           const std::filesystem::path& archive);

// Reads a plain zip back: exactly one entry per record plus "READ-ME.txt",
// each record's entry of its size and SHA-256, the README byte for byte.
Result<void> verify_archive(const std::vector<Json>& records, const std::filesystem::path& zip);

// Publishes `receipt` as compact JSON to receipt_path(file), through a
// workspace made inside `scratch`.
Result<void> publish_receipt(const std::filesystem::path& scratch, const std::filesystem::path& file,
                             const Json& receipt);

// Writes, verifies, (locks and re-verifies,) publishes and records; answers
// {"path", "folder", "pretty", "name", "size", "size_text", "inside",
// "wallet_included", "wallet_encrypted", "locked", "verified", "warning"}.
// Blocking: call it on the blocking pool.
Result<Json> publish_archive(const PreparedBackup& prepared, const std::filesystem::path& destination,
                             std::string_view label, bool lock, std::string_view day);

// The whole backup of the desk's button and of the owner's phone: the gate
// taken without waiting, the destination (blank: default_backup_parent),
// prepared, published locked with today's date.
rt::Task<Result<Json>> backup_zip(std::string dest_folder, std::string label, bool include_wallet);

// backup_survey (sync) and backup_zip (task: destFolder, label, includeWallet).
void register_zip_commands(lib::Table& t);

}  // namespace backup
