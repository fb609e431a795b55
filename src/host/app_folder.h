// Tightens the permissions of the app folder and the node data folder at start.
#pragma once

#include <filesystem>
#include <string>

#include "common/core.h"

namespace app_folder {

// The sentence that refuses an app folder another user owns.
std::string not_ours_text(const std::filesystem::path& folder);

// Hardens the app folder, removes a left-behind ".seed.tmp", hardens the node
// data folder when it exists. Refuses, touching nothing, an app folder that
// belongs to another user: whoever owns it could read the keys kept there or
// put their own in; start-up ends with the sentence.
Result<void> harden();

// Creates the folder with its missing parents (each 0700); sets 0700 when
// group or others have any bit.
void harden_dir(const std::filesystem::path& folder);

}  // namespace app_folder
