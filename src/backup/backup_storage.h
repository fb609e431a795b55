// Private scratch folders for backups and the verified publication of a
// finished file into its destination, the old one kept as a "-previous" copy.
#pragma once

namespace backup_storage {}  // namespace backup_storage
