// The quit flow's steps that ask the node: the wallet's lock word, locking an
// open wallet before quitting, and the status the quit screen shows. The quit
// guard itself (zibo_lifecycle.h) sits below the node gateway, which takes it.
#pragma once

#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace zibo_lifecycle {

// Reads the wallet's lock from the node and answers its word.
rt::Task<std::string> lock_state();

// Begins quitting and locks an open wallet: {lock}, or the Korean refusal.
// Quitting is withdrawn again when the wallet cannot be locked.
rt::Task<Result<Json>> prepare_quit();

// {lock, active, tray}.
rt::Task<Json> status(bool tray);

}  // namespace zibo_lifecycle
