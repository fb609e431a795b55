// Restoring from a locked backup or wallet file dropped on the main window (or
// picked in a file chooser): look at it, open it with the secret that unlocks
// it, then apply it.
//
// Opening and applying are split by a short-lived ticket, so the owner sees
// what the file holds before anything changes. The file is identified by its
// SHA-256, and every step that reads it (hashing, unlocking, unpacking) reads
// one descriptor opened without following links: a file swapped in between,
// even swapped back again, is never what gets restored.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restore_files.h"
#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace restore_drop {

// Which kind a file is, by its name: a locked backup ("full") or a locked
// wallet file ("wallet").
enum class Kind : std::uint8_t { Full, Wallet };
std::string_view kind_text(Kind kind);

// The largest file of each kind that is taken (exactly the cap passes).
inline constexpr std::uint64_t kFullCap = 4294967296ULL;
inline constexpr std::uint64_t kWalletCap = 268435456ULL;

// How long a ticket lives, in seconds.
inline constexpr std::int64_t kTicketLife = 600;

// What a check found.
struct FileRecord {
  Kind kind = Kind::Full;
  std::filesystem::path path;  // trimmed
  std::uint64_t size = 0;      // bytes read while hashing
  std::string digest;          // 64 lowercase hex
  std::uint64_t modified = 0;  // Unix seconds, 0 when unknown or before 1970
};

// A checked file and the descriptor its digest was read from.
struct Checked {
  FileRecord record;
  recover::restore_files::OpenFile file;
};

// Checks a path as a dropped file: absolute, a known name, a regular file (a
// final link is refused), not empty, within its kind's cap, starting with the
// locked-file magic. The digest is read from the descriptor kept in Checked.
Result<Checked> check_open(std::string_view path);
Result<FileRecord> check_file(std::string_view path);

// One prepared restore.
struct Ticket {
  std::string id;  // 32 lowercase hex from 16 random bytes
  std::filesystem::path path;
  std::string digest;
  std::optional<std::string> import_id;  // a wallet file's prepared import
  std::vector<std::string> keys;         // the survey's item keys, or {"wallet"}
  std::int64_t expires = 0;              // Unix seconds
  Kind kind = Kind::Full;
  // Proved "fresh": no wallet was in the node's folder, and apply finds none.
  bool fresh = false;
};

// Failed openings since the last good one, and the Unix time before which no
// opening is tried. Memory only.
inline std::atomic<std::uint32_t> KEY_FAILS{0};
inline std::atomic<std::int64_t> KEY_NEXT{0};

// Seconds to wait after the n-th counted failure in a row.
std::int64_t wait_after(std::uint32_t n);

// The ticket with this id, taken out of the slot; a ticket past its time is
// dropped and refused.
Result<Ticket> take_ticket(std::string_view id);
// Puts the ticket into the slot, discarding whatever it held.
void put_back(Ticket ticket);
// Empties the slot, cancels a prepared wallet import and removes opened
// restore files: {"ok": true, "had": whether a ticket was held}.
Json cancel_all();

// The commands' bodies.
Result<Json> inspect(std::string_view path);
// `words_pass`: the BIP39 pass phrase beside recovery words typed as the
// owner proof (walletfile::reauth_for_restore).
rt::Task<Result<Json>> open(std::string path, std::string mode, std::string secret, std::string wallet_pass,
                            std::string words_pass = {});
rt::Task<Result<Json>> apply(std::string ticket, std::string secret, bool confirmed);

// What the flow calls in other modules. Tests put in their own; the program
// keeps the real ones.
struct Calls {
  std::function<std::int64_t()> now;                                 // Unix seconds, 0 before 1970
  std::function<rt::Task<bool>()> node_answers;                      // "getblockchaininfo" got a result
  // The owner check: the pass phrase (or recovery words) and the words' pass phrase.
  std::function<rt::Task<Result<std::string>>(std::string, std::string)> reauth;
  std::function<bool()> wallet_here;  // the node's folder holds a wallet (blocks)
  // The survey of the locked backup read through `file` (its path for names).
  std::function<Result<Json>(const Checked& file, const std::string& secret)> survey;
  std::function<Result<Json>(const Checked& file, const std::string& mode, const std::string& secret)>
      import_prepare;
  // The restore of the locked backup read through `file`.
  std::function<rt::Task<Result<Json>>(const Checked& file, std::vector<std::string> keys, std::string secret)>
      restore;
  std::function<rt::Task<Result<Json>>(std::string import_id)> import_apply;
  std::function<void()> import_cancel;
  std::function<void()> cleanup;  // removes opened restore files unless a restore runs
};
Calls real_calls();
// Replaces the calls (tests); answers the ones in use before.
Calls use_calls(Calls calls);

// restore_drop_inspect, restore_drop_open, restore_drop_apply, restore_drop_cancel.
void register_commands(lib::Table& t);

}  // namespace restore_drop
