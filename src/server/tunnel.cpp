#include "server/tunnel.h"

#include <nlohmann/json.hpp>

namespace tunnel {

// No tunnel client can be started yet, so none of ours is ever held.
bool ours_running() {
  return false;
}

Json tunnel_stop() {
  return Json{{"running", false}};
}

}  // namespace tunnel
