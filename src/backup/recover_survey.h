// What a backup would restore, item by item, before anything is changed: one
// row per restorable item ({key, what, detail, why}) whose keys are what
// restore_apply accepts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/core.h"

namespace lib {
class Table;
}

namespace recover {

// Opens the backup at `folder` (recover::unpack_with) under the restore
// admission and answers {folder, day, items, empty, note}. What it opened
// stays for the restore step. Writes none of the current files.
Result<Json> restore_survey(const std::string& folder, const std::optional<std::string>& pass);

// The survey answer for a backup already opened into `opened`, `folder`
// being the text the owner chose (it names `day`). Never fails: a missing or
// malformed file only drops its row. The caller holds the restore admission.
Json survey_opened(const std::string& folder, const std::filesystem::path& opened);

// restore_survey (sync, run off the window thread).
void register_survey_commands(lib::Table& t);

}  // namespace recover
