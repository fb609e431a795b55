// The machine survey and the disk-use report that size the node to this computer.
// Neither fails: whatever cannot be read becomes a fixed fallback value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace setup {

// Total memory in whole GB (2^30 bytes, rounded down); nothing when unreadable.
std::optional<std::uint64_t> memory_gb();

// Whether node configuration text prunes: a trimmed line "prune=N" with N an
// unsigned decimal (optional "+") other than 0. "prune = 550" does not count.
bool conf_prunes(std::string_view conf_text);

// {model, cores, memory_gb, free_disk_gb, laptop, gpu}; fallbacks "", 4, 8, 0, false.
Json inspect_machine();

// {chain_gb, ipfs_gb, total_gb, pruned, reclaimable_gb} of the node folder and ~/.ipfs.
Json disk_now();

// Registers `inspect_machine` and `disk_now`.
void register_commands(lib::Table& table);

}  // namespace setup
