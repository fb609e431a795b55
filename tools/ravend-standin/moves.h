// The wallet's sends beyond a single payment: several payees at once, asset and
// ownership-token transfers, reissues of an asset it owns, and messages on the
// channels whose tokens it holds.
#pragma once

#include "common/core.h"
#include "node.h"

namespace moves {

// What the network burns for a reissue.
inline constexpr std::int64_t kReissueBurn = 100 * 100'000'000LL;

// ["", {address: amount, ...}, minconf, comment, [addresses paying the fee]]: one
// transaction; answers its txid.
node::Reply sendmany(node::Node& n, const Json& params);
// [asset, qty, to, message, expire, change_address, asset_change_address]: answers ["txid"].
node::Reply transfer(node::Node& n, const Json& params);
// [asset, qty, to, change_address, reissuable, new_units (-1 unchanged), new_ipfs]:
// needs "NAME!" in the wallet; the token and the RVN change go to change_address
// (a new change address when empty), the added qty (0 allowed) to `to` as the
// reissue's own output. Answers ["txid"].
node::Reply reissue(node::Node& n, const Json& params);
// [channel, ipfs_hash, expire]: the channel's token goes back to its own address
// carrying the message; answers ["txid"].
node::Reply sendmessage(node::Node& n, const Json& params);

}  // namespace moves
