// The machine survey and the disk-use report that size the node to this computer.
// Neither fails: whatever cannot be read becomes a fixed fallback value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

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

// The sizing advice for a machine survey and the owner's answer whether this
// computer serves only the shop: {machine, shop_only, conf, ipfs_profile,
// reasons, disk_use_gb, disk_free_after, offer_mining, mining_note, irreversible}.
// Unreadable survey values count as 0 GB free, 8 GB memory, few processors.
Json advice_for(const Json& machine, bool shop_only);

// advice_for this computer's survey. Never fails.
Json recommend_setup_for(bool shop_only);

inline constexpr std::string_view kApplyNote = "노드를 다시 켜야 적용됩니다. 영업 중이면 마감 뒤에 하세요.";

// Writes the chosen node values over the current ones (a key the object leaves
// out keeps its line, a null removes it), then applies the IPFS profile:
// {conf_written: true, ipfs_applied, needs_node_restart: true, note}. Only a
// failed configuration write is an error, and then IPFS is left alone.
rt::Task<Result<Json>> apply_setup(Json chosen, std::string ipfs_profile);

// Registers inspect_machine, disk_now, recommend_setup_for, recommend_setup and apply_setup.
void register_commands(lib::Table& table);

}  // namespace setup
