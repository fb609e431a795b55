// The IPFS daemon's own configuration, changed only through its API on
// 127.0.0.1 (port SABLEWICK_IPFS_API_PORT, default 5001). A changed profile
// takes effect when the daemon restarts; nothing here restarts it.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace ipfsconf {

// Leads the sentence when the daemon answers with a status outside 200..299.
inline constexpr std::string_view kRefused = "IPFS 파일창고가 거부했습니다: ";
inline constexpr std::string_view kUnknownProfile = "알 수 없는 프로파일입니다.";
inline constexpr std::string_view kNotApplied = "적용하지 못했습니다: ";

// Applies "server", "default-networking" or "lowpower" (exactly; any other name
// is refused before any request): {applied: name, needs_restart: true}, or a
// Korean sentence when the daemon cannot be reached or refuses.
rt::Task<Result<Json>> ipfs_apply_profile(std::string name);

// Registers `ipfs_apply_profile`.
void register_commands(lib::Table& table);

}  // namespace ipfsconf
