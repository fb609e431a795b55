// Swapping restored files into place, every replaced file kept beside its
// target.
//
// Files and folders may change while a restore runs and the computer may stop
// at any moment, so each item is copied beside its target and proved equal,
// the current file is copied aside and proved equal too, every path is checked
// again just before the switch, the switch is one atomic exchange of two
// names (renameat2 RENAME_EXCHANGE on the held folder handle; a second name
// and an unlink when there is no target), and the result is checked after.
// The replaced file is never deleted: it stays under a hidden name the answer
// reports. The wallet is touched only while the node is silent and its data
// folder is locked.
//
// A shop file this restore unpacked from an archive itself is moved beside its
// target and flushed instead of copied (its digest, and whether it reads as
// JSON, were taken as it was written), and the file it replaces is kept by a
// second name instead of a copy; the claims and the delivered set are
// merged with the current ones on threads of their own while the files before
// them are swapped, the current claims read while the backup is unpacked.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restore_files.h"
#include "common/core.h"
#include "shell/lib.h"

namespace recover {

// Whether the node answers "getblockchaininfo" (asked only for the wallet).
using NodeProbe = std::function<bool()>;

// restore_apply's answer for the chosen items of `folder` (a generation
// folder, a zip archive or a locked file), or the one sentence that kept the
// restore from starting. Blocking: run it on the blocking pool. An empty
// probe asks the node.
Result<Json> restore_apply(const std::filesystem::path& folder, const std::vector<std::string>& keys,
                           std::string_view pass, const NodeProbe& node_answered = {});

// The same for a backup file the caller already holds open (hashed, checked):
// the bytes restored are the bytes it checked, whatever the path names now.
Result<Json> restore_apply_opened(const restore_files::OpenFile& file, const std::filesystem::path& name,
                                  const std::vector<std::string>& keys, std::string_view pass,
                                  const NodeProbe& node_answered = {});

// Writers that keep restorable files in memory ("orders.json" claims, the
// delivered set "fills.json", the phone server's shop): a restore holds them
// for the swap and has them read the files again afterwards, so their next
// save cannot undo it. `hold` waits for a save under way and stops new ones;
// `reload` reads the files from disk and lets saves go on again.
struct HeldWriter {
  std::function<void()> hold;
  std::function<void()> reload;
};
// Answers a number to take it off again with (a server that stops).
int add_writer(HeldWriter writer);
void remove_writer(int id);

void register_apply_commands(lib::Table& t);

namespace restore_files {

// One item's failure.
struct RestoreError {
  std::string why;
  std::optional<std::filesystem::path> previous;
  bool changed = false;
};
RestoreError error(std::string why);

// Nothing, or a sentence that stops the item (the wallet's lock checks).
using StillAllowed = std::function<Result<void>()>;

// Answer of one item: where the current content is kept (none when the
// target did not exist).
using Installed = std::expected<std::optional<std::filesystem::path>, RestoreError>;

// Builds restore_apply's answer (without cleanup_warning). `unpacked` lists
// the files this restore itself unpacked into `opened` (the scratch folder),
// with what unpacking found of each: those are moved into place, not copied.
Json apply(const std::filesystem::path& opened, const std::filesystem::path& data_folder,
           const std::filesystem::path& node_folder, const std::vector<std::string>& keys, bool node_answered,
           const std::map<std::string, Unpacked>* unpacked = nullptr);

// A source this restore wrote itself, which becomes the prepared file by a
// rename (within one file system; else it is copied as any source): the
// digest of what was written, and whether it was proved JSON (nothing: not
// checked yet). Lying in the target's folder already, it is taken as it is.
// install owns it from then on.
struct Owned {
  std::array<std::uint8_t, 32> digest{};
  std::optional<bool> json;
};

// How install keeps the current file. `copy`: a flushed, proved copy beside
// it. `link`: a second hidden name of the file itself, which the switch
// leaves holding the old bytes without writing them again; only for a file
// whose writers replace it by a rename and never write into it (the shop's
// files, not the wallet the node writes in place). A file system that makes
// no second names gets the copy.
enum class Keep { copy, link };

// Prepares, keeps and swaps one file; `json` has it proved one JSON
// document.
Installed install(const std::filesystem::path& source, const std::filesystem::path& destination, bool json,
                  const StillAllowed& still_allowed, const std::optional<Owned>& owned = std::nullopt,
                  Keep keep = Keep::copy);

struct Copied {
  std::filesystem::path path;
  std::array<std::uint8_t, 32> digest;  // SHA-256
};
// A new hidden side file ".<name>.<stage>-<pid>-<n>" (0600) beside
// `destination` holding an exact, flushed, read-back copy of `source`.
Result<Copied> copy_checked(const OpenFile& source, const std::filesystem::path& destination,
                            std::string_view stage);

// Switches `prepared` into `target`'s name, both in the folder held open as
// `dir`: an exchange of the two names, or a second name and an unlink when
// there is no target. Sets `changed` and `previous` as the names change.
std::expected<void, std::string> replace(int dir, const std::filesystem::path& prepared,
                                         const std::filesystem::path& target, bool target_exists,
                                         std::optional<std::filesystem::path>& previous, bool& changed);

std::expected<void, std::string> sync_directory(const std::filesystem::path& folder);

}  // namespace restore_files

}  // namespace recover
