// The app folder's old name ("ZultoVezav") and its move to the new one
// ("Sablewick"), both inside the user's data folder, decided once per process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "common/core.h"

namespace app_dir_move {

using Path = std::filesystem::path;

struct Facts {
  bool exists = false;    // without following a link: a dangling link exists
  bool is_dir = false;    // following links
  bool empty = false;     // a listable folder without entries
  bool has_data = false;  // one of the known store names is directly inside
};

Facts facts_of(const Path& path);

// Why the old folder stays in use.
struct NewIsNotAFolder {};
struct NewHasNoData {};
struct ProgramRunning {};
struct RenameFailed {
  std::string error;
};
using Why = std::variant<NewIsNotAFolder, NewHasNoData, ProgramRunning, RenameFailed>;

struct InUse {};
struct Renamed {};
struct Legacy {
  Why why;
};
struct BothHaveData {};
using Outcome = std::variant<InUse, Renamed, Legacy, BothHaveData>;

struct Resolved {
  Path folder;  // the folder in use
  Path legacy;  // always the old folder's path
  Outcome outcome;

  // What the owner is told about the outcome, or none.
  std::optional<Json> notice() const;
};

// The outcome in its debug form, as the start-up line prints it ("Legacy(ProgramRunning)").
std::string debug_form(const Outcome& outcome);

// Runs the resolution in `base`, the folder that holds both names (the user's
// data folder, paths::data_home). `ps_output` supplies the command lines of
// running processes (none when they cannot be listed). Writes the outcome line
// to standard error. Used once by paths::resolved_default; tests call it directly.
Resolved resolve(const Path& base, const std::optional<std::string>& ps_output);
// The same, asking `ps_output` only when the outcome depends on it: listing
// the processes costs the start a process of its own, and only a move of the
// old folder needs it.
Resolved resolve(const Path& base, const std::function<std::optional<std::string>()>& ps_output);

// Every running process's command line (one per line), or none.
std::optional<std::string> running_command_lines();

// Rewrites a stored path that points into `from` so that it points into `to`.
std::string rebase_path_str(const std::string& text, const Path& from, const Path& to);

}  // namespace app_dir_move
