// Whether a reindex runs, and what the reindex markers say. The running flag
// itself is keep-awake's to read too: host/reindex_flag.h.
#pragma once

#include "common/core.h"
#include "host/reindex_flag.h"

namespace reindex_run {

// {armed, running, wanted, done}: the marker "reindex-armed", the running flag,
// whether "vezav.conf" asks for the address index, the marker
// "reindexed-addressindex". Never fails.
Json reindex_state();

}  // namespace reindex_run
