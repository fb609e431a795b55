// This computer's node identity: a short id derived from the machine and the
// user's home folder, and the name the owner gives the computer, kept in
// "node.json" in the app folder so backups and restores can tell computers
// apart.
#pragma once

#include "common/core.h"

namespace recover {

// The parsed "node.json" whatever its shape; when it is missing or not JSON a
// fresh {"id", "name": ""} is made and written there (a failed write is
// ignored; the next call makes the same id again). Never fails.
Json node_identity();

}  // namespace recover
