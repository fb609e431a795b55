// "getrawtransaction": a transaction by its id, raw or decoded as the node
// shows any transaction, the wallet's or not.
//
// With the transaction index (the "txindex" setting, on unless set to 0) the
// node finds every transaction in a block or waiting in the mempool. Without
// it only the mempool and the transactions that still have an unspent output
// (the coin database) are found. A transaction that is in neither (dropped,
// abandoned, conflicted) is not found either way.
#pragma once

#include <string>

#include "common/core.h"
#include "ledger.h"
#include "node.h"

namespace rawtx {

node::Reply getrawtransaction(node::Node& n, const Json& params);
// "decoderawtransaction": any raw transaction decoded as above, without its hex
// and block facts; -22 "TX decode failed" for bytes that are not one.
node::Reply decoderawtransaction(node::Node& n, const Json& params);

// The text with A-F turned to a-f: the node reads a txid as a number, so either
// letter case names the same transaction.
std::string lower_hex(std::string text);

// The decoded form of one transaction the ledger holds, keys in the node's order.
Json decoded(const node::Node& n, const ledger::Tx& t);

}  // namespace rawtx
