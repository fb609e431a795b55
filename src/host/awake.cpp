#include "host/awake.h"

namespace awake {

// Keep-awake arrives with the host-setup work; until then there is nothing to bring in line.
void sync_with_mode() {}

}  // namespace awake
