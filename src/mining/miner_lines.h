// Miner command lines for a separate machine, the public pools and the macOS miners.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "mining/gpu.h"
#include "shell/lib.h"

namespace mining {

// The worker text trimmed, "shop" when empty, each space made "_".
std::string worker_label(std::string_view worker);

// {"trex", "nbminer", "gminer", "note", "power"} for a separate machine.
Json miner_command(const std::string& pool, const std::string& address, const std::string& worker,
                   std::uint32_t power);

// The four public KAWPOW pools [{name, url}], hosts from the build settings.
Json known_pools();

// The three miners that run on a Mac [{name, what, url}].
Json mac_miners();

// Adds miner_command, known_pools and mac_miners to the table.
void register_line_commands(lib::Table& table);

}  // namespace mining
