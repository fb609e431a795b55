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

// [hex]: {hex, complete}: every input signed when each spends a coin the node
// holds with a key of the wallet, else the transaction as given and complete
// false. Needs an open wallet when it is encrypted.
node::Reply signrawtransaction(node::Node& n, const Json& params);

}  // namespace drafts
