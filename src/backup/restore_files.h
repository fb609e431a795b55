// Careful file helpers of restoring: regular files opened without following
// links, re-identified, hashed.
#pragma once

namespace recover::restore_files {}  // namespace recover::restore_files
