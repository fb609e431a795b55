// Opening a backup for restore: a folder generation or a locked archive
// unpacked into a private "restore-open" folder.
#pragma once

namespace recover {}  // namespace recover
