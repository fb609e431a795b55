// Applying the sizing advice: the chosen node values and IPFS profile are
// written, and the setup commands are registered. The node's configuration
// reads the survey in setup.h, so applying lives above it, apart.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace setup {

inline constexpr std::string_view kApplyNote = "노드를 다시 켜야 적용됩니다. 영업 중이면 마감 뒤에 하세요.";

// Writes the chosen node values over the current ones (a key the object leaves
// out keeps its line, a null removes it), then applies the IPFS profile:
// {conf_written: true, ipfs_applied, needs_node_restart: true, note}. Only a
// failed configuration write is an error, and then IPFS is left alone.
rt::Task<Result<Json>> apply_setup(Json chosen, std::string ipfs_profile);

// Registers inspect_machine, disk_now, recommend_setup_for, recommend_setup and apply_setup.
void register_commands(lib::Table& table);

}  // namespace setup
