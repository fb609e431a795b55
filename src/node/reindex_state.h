// Whether a reindex runs, and what the reindex markers say: read by keep-awake,
// which the reindex run itself calls, so it sits below both.
#pragma once

#include <atomic>

#include "common/core.h"

namespace reindex_run {

// Set while a reindex this program started is under way (from the start's
// admission until it fails or the progress check sees it finished). Only in
// memory: a program restart forgets it, even when the node still reindexes.
inline std::atomic<bool> RUNNING{false};

// {armed, running, wanted, done}: the marker "reindex-armed", the running flag,
// whether "vezav.conf" asks for the address index, the marker
// "reindexed-addressindex". Never fails.
Json reindex_state();

}  // namespace reindex_run
