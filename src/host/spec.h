// The easy-setup panel's advisor: measures memory, processors and the node
// folder's free space by itself and suggests a chain size, miner threads and an
// IPFS storage limit, in fractional GB. It never fails; what cannot be measured
// stays unknown (null) and the advice leans to the safe side.
#pragma once

#include <cstdint>
#include <optional>

#include "common/core.h"

namespace lib {
class Table;
}

namespace spec {

// {seen: {cores, memory_gb, free_gb}, suggest: {full_chain, mining, miner_threads,
// ipfs_gb}, why: [...], must_do: [...]} for the processor count (0: unknown),
// total memory and free space in bytes (nothing: unknown).
Json suggestion(unsigned cores, std::optional<std::uint64_t> memory_bytes, std::optional<std::uint64_t> free_bytes);

// The suggestion for this computer: free space of the node folder, or of the
// home folder while the node folder does not exist.
Json suggest_setup();

// Registers `suggest_setup`.
void register_commands(lib::Table& table);

}  // namespace spec
