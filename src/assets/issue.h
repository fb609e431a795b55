// Asset issuance: so far only the node's readiness test that decides whether
// an answer about the chain can be believed.
#pragma once

#include "common/core.h"

namespace issue {

// True when the node's "getblockchaininfo" answer says it has caught up with
// the chain: "initialblockdownload" is the boolean false, "blocks" is an
// integer above 0 and "headers" is the same non-negative integer. A missing
// key, a fraction, a negative number or another type gives false.
bool chain_caught_up(const Json& status);

}  // namespace issue
