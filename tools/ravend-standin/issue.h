// "issue": a new main asset with its ownership token, paid for by burning RVN
// from the wallet, as the practice node's owner tries it before the real thing.
#pragma once

#include "common/core.h"
#include "node.h"

namespace issue {

// What the network burns for one new main asset.
inline constexpr std::int64_t kBurn = 500 * 100'000'000LL;

// Parameters: asset_name, qty, to_address (""), change_address (""), units (0),
// reissuable (true), has_ipfs (false), ipfs_hash (""). Answers ["txid"]; the
// asset and "NAME!" go to to_address (a new wallet address when empty), the burn
// and fee come from the wallet, and the transaction waits in the mempool.
node::Reply issue(node::Node& n, const Json& params);

}  // namespace issue
