// Whether a reindex this program started runs: set by the node's reindex run,
// read by keep-awake, so it sits below both.
#pragma once

#include <atomic>

namespace reindex_run {

// Set while a reindex this program started is under way (from the start's
// admission until it fails or the progress check sees it finished). Only in
// memory: a program restart forgets it, even when the node still reindexes.
inline std::atomic<bool> RUNNING{false};

}  // namespace reindex_run
