// Keeping the computer awake while the shop is open or a reindex runs.
#pragma once

namespace awake {

// Brings keep-awake in line with the usage mode and the reindex state.
void sync_with_mode();

}  // namespace awake
