// Tightens the permissions of the app folder and the node data folder at start.
#pragma once

#include <filesystem>

namespace app_folder {

// Hardens the app folder, removes a left-behind ".seed.tmp", hardens the node
// data folder when it exists. Never fails.
void harden();

// Creates the folder with its parents; sets 0700 when group or others have any bit.
void harden_dir(const std::filesystem::path& folder);

}  // namespace app_folder
