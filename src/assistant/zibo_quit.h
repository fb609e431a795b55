// The quit flow's steps that ask the node: the wallet's lock word, locking an
// open wallet before quitting, and the status the quit screen shows. The quit
// guard itself (zibo_lifecycle.h) sits below the node gateway, which takes it.
#pragma once

#include <chrono>
#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace zibo_lifecycle {

// Reads the wallet's lock from the node and answers its word.
rt::Task<std::string> lock_state();

// Begins quitting and locks an open wallet: {lock}, or the Korean refusal.
// Quitting is withdrawn again when the wallet cannot be locked.
rt::Task<Result<Json>> prepare_quit();

// {lock, active, tray}.
rt::Task<Json> status(bool tray);

// How long the quit a stop signal asks for waits for the moving calls under
// way: a send the node has taken is usually answered in seconds, and the
// system's own stop gives a program far longer than this before it kills.
inline constexpr std::chrono::seconds kStopSignalWait{20};

// The quit a stop signal asks for, with nobody at the desk to answer the quit
// dialog: quitting for good, up to `bound` for the moving calls under way,
// then an open wallet locked. Answers the line to log, which says what was
// left undone.
rt::Task<std::string> quit_unasked(std::chrono::milliseconds bound);

// The quit screen's commands that ask the node: `zibo_prepare_quit` and
// `zibo_lifecycle_status`.
void register_commands(lib::Table& table);

}  // namespace zibo_lifecycle
