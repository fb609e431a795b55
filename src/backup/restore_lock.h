// Who may restore now: one restore, survey or clean-up in the process and across
// processes, and the node data folder's own lock held during a wallet swap.
#pragma once

namespace recover::restore_lock {}  // namespace recover::restore_lock
