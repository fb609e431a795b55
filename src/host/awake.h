// Keeping the computer awake while the shop is open or a reindex runs.
//
// The lock is held by one `systemd-inhibit` child (see platform::Inhibitor),
// which ends by itself when this program ends, however it ends.
#pragma once

#include <functional>

#include "common/core.h"

namespace lib {
class Table;
}

namespace awake {

inline constexpr const char* kReindexNote =
    "다시 훑는 동안 이 컴퓨터가 잠들지 않게 하고 있습니다. 잠들면 처음부터 다시 훑습니다.";
inline constexpr const char* kHoldingNote =
    "이 컴퓨터가 잠들지 않게 하고 있습니다 — 밤새 들어온 입금을 받으려면 필요합니다.";
inline constexpr const char* kCannotNote = "이 컴퓨터를 깨워 둘 수 없습니다. 잠들면 하던 일이 멈춥니다.";

// Brings keep-awake in line with the usage mode and the reindex state: one
// child while the mode is "shop" or a reindex runs, none otherwise. Never fails.
// Blocking: may wait up to a few seconds for the lock to be granted.
void sync_with_mode();

// {holding, mode, why, note}.
Json awake_status();

// Registers `awake_status`.
void register_commands(lib::Table& table);

// Tests stand in for the node's reindex state (nullptr: no reindex runs).
void set_reindex_probe_for_tests(std::function<bool()> probe);

}  // namespace awake
