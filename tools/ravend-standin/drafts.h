// Unsigned transaction drafts: written from given inputs and outputs, and funded
// by the wallet's coin selection without signing, sending or locking anything.
#pragma once

#include "common/core.h"
#include "node.h"

namespace drafts {

// [inputs [{txid, vout, sequence?}], outputs {address: amount}, locktime]: the draft's hex.
node::Reply createrawtransaction(node::Node& n, const Json& params);
// [hex, options {changeAddress, changePosition, lockUnspents, includeWatching, feeRate}]:
// adds the wallet's coins and a change output to a draft without inputs; answers
// {hex, fee, changepos} with the fee the inputs it chose pay at the wallet's rate.
node::Reply fundrawtransaction(node::Node& n, const Json& params);

// [hex, prevtxs, privkeys, sighashtype ("ALL" by default; "NONE", "SINGLE",
// each optionally "|ANYONECANPAY")]: {hex, complete, errors?}: every input
// that spends a coin the node holds with a key of the wallet is signed with
// that hash type, the others keep their scripts; complete when every input
// then passes the node's checks, else "errors" names the ones that do not.
// Keys of the caller are refused. Needs an open wallet when it is encrypted.
node::Reply signrawtransaction(node::Node& n, const Json& params);
// [[hex, ...]]: the first transaction with every unsigned input given the
// signature script another one carries for the same outpoint at that place.
node::Reply combinerawtransaction(node::Node& n, const Json& params);

}  // namespace drafts
