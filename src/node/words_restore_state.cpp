/*
 * Combines the BUSY and RESCAN flags of the running process with the stage saved on disk to decide
 * whether the node may start and whether its log may be shown. The flags are tested before the
 * file is read, and the file is read afresh on each query, so nothing is cached here.
 */
#include "node/words_restore_state.h"

#include "common/atomic_file.h"
#include "common/json.h"
#include "host/paths.h"

namespace words_restore {
namespace {

constexpr std::string_view kAsidePrefix = "wallet.dat.";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::optional<State> current_state() {
  return read_state(paths::app_dir());
}

}  // namespace

bool aside_name_ok(std::string_view name) {
  // The prefix itself takes 11 bytes, so 79 leaves room for up to 68 more. With no slash or
  // backslash admitted below, the name stays a single path component.
  if (name.size() < 11 || name.size() > 79 || !name.starts_with(kAsidePrefix)) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::optional<State> read_state(const std::filesystem::path& data_folder) {
  const auto doc = atomic_file::read_json(data_folder / kStateFile);
  if (!doc || !doc->is_object()) return std::nullopt;
  State state;
  if (const auto it = doc->find("stage"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    state.stage = it->get<std::string>();
  }
  if (const auto it = doc->find("aside"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    std::string aside = it->get<std::string>();
    // One bad field voids the whole state: the stage already read is dropped too, and callers see
    // the same as with no file.
    if (!aside_name_ok(aside)) return std::nullopt;
    state.aside = std::move(aside);
  }
  return state;
}

std::optional<std::string> node_start_hold() {
  if (RESCAN.load()) return std::string(kRescanHold);
  const auto state = current_state();
  if (!state) return std::nullopt;
  const std::string& s = state->stage;
  // "stopping" counts only while a flow runs here; left on disk by an ended process, it does not
  // hold the node.
  if (s == "creating" || s == "undoing" || s == "set_aside" || (s == "stopping" && BUSY.load()))
    return std::string(kStageHold);
  return std::nullopt;
}

std::string mask_line(std::string line) {
  if (masks_node_error(line)) return std::string(kMaskedLine);
  return line;
}

bool log_hidden() {
  // The rescan is part of a restore under way, also when no flow of this
  // process started it.
  if (BUSY.load() || RESCAN.load()) return true;
  const auto state = current_state();
  if (!state) return false;
  const std::string& s = state->stage;
  // An unfamiliar stage hides the log, whereas node_start_hold lets it pass.
  return !(s.empty() || s == "closed" || s == "undone");
}

}  // namespace words_restore
