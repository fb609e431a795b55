// This computer's node identity: a short id derived from the machine and the
// user's home folder, and the name the owner gives the computer, kept in
// "node.json" in the app folder so backups and restores can tell computers
// apart.
#pragma once

#include <string_view>

#include "common/core.h"

namespace recover {

// The parsed "node.json" whatever its shape; when it is missing or not JSON a
// fresh {"id", "name": ""} is made and written there (a failed write is
// ignored; the next call makes the same id again). Never fails.
Json node_identity();

// Sets the identity's "name" to `name` trimmed of white space (an identity
// that is not an object is written back unchanged) and answers the identity,
// or "저장하지 못했습니다: " with the system's reason, the file unchanged.
Result<Json> node_rename(std::string_view name);

}  // namespace recover
