// The owner's keep decisions for asset files: for each file, by its CID,
// whether this computer should hold it pinned ("keep") or not ("skip"), and two
// switches: whether files of assets this wallet issued stay pinned without
// asking (auto_mine), and whether the daemon's pins from before have been taken
// over as keep decisions (migrated, done once per file).
//
// The decisions live in "asset-keep.json" in the app folder, written whole and
// crash-safe (a sibling temporary of mode 0600, flushed, renamed over it). A
// file that cannot be used is never written over: it reads as damaged, automatic
// keeping stops, and only the reset moves it aside. Pinning itself is the
// callers' work; nothing here pins or unpins.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace asset_keep {

inline constexpr std::string_view kFileName = "asset-keep.json";
inline constexpr std::string_view kTempName = "asset-keep.json.tmp";
inline constexpr std::string_view kAsideName = "asset-keep.json.bad";

// At most this many decisions are ever created (a file holding more is read
// whole), and at most kMaxPerCall CIDs are taken in one command.
inline constexpr std::size_t kMaxDecisions = 20'000;
inline constexpr std::size_t kMaxPerCall = 2'000;

// Leads the save failure, followed by the system's description.
inline constexpr std::string_view kSaveFailed = "보관 설정을 저장하지 못했습니다: ";
inline constexpr std::string_view kUnknownDecision = "알 수 없는 보관 설정입니다.";
inline constexpr std::string_view kTooManyAtOnce = "한 번에 바꿀 수 있는 개수를 넘었습니다.";
inline constexpr std::string_view kDamaged =
    "보관 설정 파일이 손상되어 있어요. 「자동 보관 다시 켜기」를 먼저 눌러 주세요.";
inline constexpr std::string_view kFull =
    "보관 설정이 너무 많아 더 적을 수 없어요. 안 쓰는 설정을 「안 정함」으로 되돌린 뒤 다시 해 주세요.";

enum class Decision { keep, skip };

// The keep state in memory. A damaged state has no decisions, auto_mine on
// and migrated off, and is never written.
struct Prefs {
  std::map<std::string, Decision> decisions;  // ascending by bytes
  bool auto_mine = true;
  bool migrated = false;
  bool damaged = false;
};

// Serialises every read-change-write of the keep file in this process. Plain
// reads take no lock: the renamed write shows them the old file or the new.
extern std::mutex LOCK;

// The keep file as it is now. Never fails: a missing file is the fresh state,
// one that cannot be read or has a wrongly typed field is the damaged state;
// a decision entry that is not a well-formed CID with "keep" or "skip" is
// dropped. Takes no lock.
Prefs load();

// Writes the state (without `damaged`); kSaveFailed with the system's words
// when the temporary cannot be made, written, flushed or renamed, the old file
// then unchanged. The caller holds LOCK.
Result<void> save(const Prefs& prefs);

// The answer of every keep command: {auto_mine, migrated, damaged, decisions}.
Json view(const Prefs& prefs);
// The file form: {version: 1, auto_mine, migrated, decisions}.
Json render(const Prefs& prefs);

// Adds a keep decision for each well-formed pinned CID that has none (an
// existing skip stays skip), stopping once kMaxDecisions are held, and sets
// migrated.
void apply_migration(Prefs& prefs, const std::vector<std::string>& pinned);

// The daemon's recursive pins, in its order, or why they could not be read.
// The program's wiring sets the IPFS client's pin list once at start; until
// then (or while it fails) the take-over waits for a later call.
using PinList = std::function<rt::Task<Result<std::vector<std::string>>>()>;
void use_pin_list(PinList pin_list);

// The current state after the one-time take-over has been tried: a healthy
// file not yet migrated takes the daemon's pins over as keep decisions and is
// marked migrated. The pin list is read without the lock; a save failure is not
// reported (the take-over is tried again later).
rt::Task<Prefs> ensure_migrated();

// The four commands, as the desk calls them; each answers view() of the new
// state or one Korean sentence.
rt::Task<Result<Json>> asset_keep_state();
rt::Task<Result<Json>> asset_keep_set(std::vector<std::string> cids, std::string decision);
rt::Task<Result<Json>> asset_keep_auto_mine(bool on);
rt::Task<Result<Json>> asset_keep_reset();

// Registers `asset_keep_state`, `asset_keep_set`, `asset_keep_auto_mine` and
// `asset_keep_reset`.
void register_commands(lib::Table& table);

// Puts in the file calls the keep file goes through (nullptr: the system's
// again); answers the one replaced. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace asset_keep
