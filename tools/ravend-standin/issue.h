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
inline constexpr std::int64_t kQualifierBurn = 1000 * 100'000'000LL;
inline constexpr std::int64_t kSubQualifierBurn = 100 * 100'000'000LL;
inline constexpr std::int64_t kRestrictedBurn = 1500 * 100'000'000LL;
// What giving an address a qualifier tag, or taking it away, burns.
inline constexpr std::int64_t kTagBurn = 10'000'000LL;

// Parameters: asset_name, qty, to_address (""), change_address (""), units (0),
// reissuable (true), has_ipfs (false), ipfs_hash (""). Answers ["txid"]; the
// asset and its token "NAME!" (none for a unique asset) go to to_address (a new
// wallet address when empty); the burn and fee come from the wallet. A sub
// (PARENT/PART) or unique (PARENT#TAG) asset needs "PARENT!" in the wallet; that
// token and the RVN change go to change_address, else to a new change address.
// The transaction waits in the mempool.
node::Reply issue(node::Node& n, const Json& params);

// The methods below share issue's way: the burn and fee from the wallet, the
// token they spend back at change_address (a new change address when empty),
// ["txid"], the transaction in the mempool.

// root_name, asset_tags [..], ipfs_hashes (null or one per tag), to_address,
// change_address: one unique asset ROOT#TAG per tag (5 RVN each), spending
// "ROOT!".
node::Reply issueunique(node::Node& n, const Json& params);

// asset_name (#NAME, 1000 RVN; #PARENT/#PART, 100 RVN, spending "#PARENT"),
// qty (1 to 10), to_address, change_address, has_ipfs, ipfs_hash. No token.
node::Reply issuequalifierasset(node::Node& n, const Json& params);

// asset_name ($NAME, 1500 RVN, spending "NAME!"), qty, verifier, to_address,
// change_address, units, reissuable, has_ipfs, ipfs_hash. The verifier names
// qualifiers the chain has, and to_address must meet it.
node::Reply issuerestrictedasset(node::Node& n, const Json& params);

// Restriction changes: each spends the token it needs (the qualifier "#TAG",
// or "NAME!" for the restricted asset "$NAME") back to change_address (a new
// change address when empty), pays the fee from the wallet, and answers the
// transaction id as a text. The change counts while its transaction is in a
// block or the mempool.

// tag_name, to_address, change_address: the tag for the address; burns kTagBurn.
node::Reply addtagtoaddress(node::Node& n, const Json& params);
// tag_name, to_address, change_address: the tag off the address; burns kTagBurn.
node::Reply removetagfromaddress(node::Node& n, const Json& params);
// asset_name, address, change_address: the restricted asset frozen for the address.
node::Reply freezeaddress(node::Node& n, const Json& params);
node::Reply unfreezeaddress(node::Node& n, const Json& params);
// asset_name, change_address: the restricted asset frozen as a whole.
node::Reply freezerestrictedasset(node::Node& n, const Json& params);
node::Reply unfreezerestrictedasset(node::Node& n, const Json& params);

// Read-only: address, asset_name: true when the asset is frozen for the address.
node::Reply checkaddressrestriction(node::Node& n, const Json& params);
// address: the qualifier tags it carries.
node::Reply listtagsforaddress(node::Node& n, const Json& params);
// address: the restricted assets frozen for it.
node::Reply listaddressrestrictions(node::Node& n, const Json& params);
// tag_name: the addresses carrying it.
node::Reply listaddressesfortag(node::Node& n, const Json& params);

}  // namespace issue
