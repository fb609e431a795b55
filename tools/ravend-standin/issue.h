// "issue": a new main, sub or unique asset, paid for by burning RVN from the
// wallet, as the practice node's owner tries it before the real thing.
#pragma once

#include "common/core.h"
#include "node.h"

namespace issue {

// What the network burns for one new main, sub and unique asset.
inline constexpr std::int64_t kBurn = 500 * 100'000'000LL;
inline constexpr std::int64_t kSubBurn = 100 * 100'000'000LL;
inline constexpr std::int64_t kUniqueBurn = 5 * 100'000'000LL;

// Parameters: asset_name, qty, to_address (""), change_address (""), units (0),
// reissuable (true), has_ipfs (false), ipfs_hash (""). Answers ["txid"]; the
// asset and its token "NAME!" (none for a unique asset) go to to_address (a new
// wallet address when empty); the burn and fee come from the wallet. A sub
// (PARENT/PART) or unique (PARENT#TAG) asset needs "PARENT!" in the wallet; that
// token and the RVN change go to change_address, else to a new change address.
// The transaction waits in the mempool.
node::Reply issue(node::Node& n, const Json& params);

}  // namespace issue
