// Where miner programs are looked for: one folder list for the miner start and
// the boot report, so both find the same program or neither does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mining {

// The folders a bare miner name is looked for in, in this order:
// "/opt/homebrew/bin", "/usr/local/bin", the home folder's "Downloads",
// "Applications" and "bin", then the absolute folders of PATH (relative ones
// would make the answer depend on the working folder).
std::vector<std::filesystem::path> miner_folders();

// The same list from a given home folder and PATH value.
std::vector<std::filesystem::path> miner_folders_from(const std::filesystem::path& home,
                                                      std::string_view path_env);

// The first regular executable file of that bare name in the folder list.
// Nothing for a name with a "/" or one that could climb out of a folder.
std::optional<std::string> find_miner(std::string_view name);

// Why a program path given by the page may not be run, or nothing when it may:
// it must be absolute and name a regular executable file (links followed)
// that only its owner can write to, owned by this user or by root.
enum class PathVerdict { Ok, NotFound, Unsafe };
PathVerdict check_miner_path(const std::filesystem::path& path);

}  // namespace mining
