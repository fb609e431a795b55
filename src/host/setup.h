// The machine survey and the disk-use report that size the node to this computer.
// Neither fails: whatever cannot be read becomes a fixed fallback value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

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

// The sizing advice for a machine survey and the owner's answer whether this
// computer serves only the shop: {machine, shop_only, conf, ipfs_profile,
// reasons, disk_use_gb, disk_free_after, offer_mining, mining_note, irreversible}.
// Unreadable survey values count as 0 GB free, 8 GB memory, few processors.
Json advice_for(const Json& machine, bool shop_only);

// advice_for this computer's survey. Never fails.
Json recommend_setup_for(bool shop_only);

}  // namespace setup
