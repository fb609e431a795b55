#include "mining/miner_path.h"

namespace mining {

std::vector<std::filesystem::path> miner_folders_from(const std::filesystem::path&, std::string_view) { return {}; }
std::vector<std::filesystem::path> miner_folders() { return {}; }
std::optional<std::string> find_miner(std::string_view) { return std::nullopt; }
PathVerdict check_miner_path(const std::filesystem::path&) { return PathVerdict::NotFound; }

}  // namespace mining
