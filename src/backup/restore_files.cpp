#include "backup/restore_files.h"

namespace recover::restore_files {}  // namespace recover::restore_files
