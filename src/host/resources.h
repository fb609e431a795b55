// Free space and free memory, asked before the node starts and when sizing its cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace resources {

// The room the node wants before it starts, in GB.
inline constexpr std::uint64_t kNeedGb = 40;

// Free whole GB on the volume that holds the path, measured at the nearest
// existing folder when the path does not exist yet; nothing when unreadable.
std::optional<std::uint64_t> free_gb_at(const std::filesystem::path& path);

// Memory a new program could take, in whole MB; nothing when unreadable or 0.
// Blocking: callers run it on the blocking pool.
std::optional<std::uint64_t> free_memory_mb();

// The free-space check answer for a measured (or unknown) free GB:
// {known, short[, free_gb, need_gb][, message]}.
Json disk_check_answer(std::optional<std::uint64_t> free_gb);

// Measures the node folder's volume on the blocking pool and answers the check.
rt::Task<Json> start_disk_check();

// Registers `start_disk_check`.
void register_commands(lib::Table& table);

}  // namespace resources
