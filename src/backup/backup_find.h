// Finding backups lying in the usual places.
#pragma once

namespace backup_find {}  // namespace backup_find
