// The quick public tunnel to the phone server.
#pragma once

#include <cstdint>

#include "common/core.h"

namespace tunnel {

// {running, installed[, url]}: whether our tunnel child runs and whether the
// tunnel program is on this computer.
Json tunnel_status();

// Starts the tunnel towards 127.0.0.1:`port`; answers {url} or a Korean sentence.
Result<Json> tunnel_start(std::uint16_t port);

// Whether a tunnel child started by this program is held.
bool ours_running();

// Stops the tunnel child this program started, if any.
Json tunnel_stop();

}  // namespace tunnel
