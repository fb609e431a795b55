// The quick public tunnel to the phone server.
#pragma once

#include "common/core.h"

namespace tunnel {

// Whether a tunnel child started by this program is held.
bool ours_running();

// Stops the tunnel child this program started, if any.
Json tunnel_stop();

}  // namespace tunnel
