// The wallet's own RPC methods: encryption and the pass phrase, the recovery
// words, the fee rate and the key pool, its coins and watched addresses, signed
// messages, sends from one address, abandoning, and the message channels it follows.
#pragma once

#include "common/core.h"
#include "node.h"

namespace walletrpc {

// Each takes its parameters by position, as methods::call hands them over.
node::Reply encryptwallet(node::Node& n, const Json& params);
node::Reply walletpassphrase(node::Node& n, const Json& params);
node::Reply walletpassphrasechange(node::Node& n, const Json& params);
node::Reply walletlock(node::Node& n, const Json& params);
node::Reply getmywords(node::Node& n, const Json& params);
node::Reply settxfee(node::Node& n, const Json& params);
node::Reply keypoolrefill(node::Node& n, const Json& params);
node::Reply listunspent(node::Node& n, const Json& params);
node::Reply listreceivedbyaddress(node::Node& n, const Json& params);
node::Reply setaccount(node::Node& n, const Json& params);
node::Reply importaddress(node::Node& n, const Json& params);
node::Reply signmessage(node::Node& n, const Json& params);
node::Reply verifymessage(node::Node& n, const Json& params);
node::Reply sendfromaddress(node::Node& n, const Json& params);
node::Reply abandontransaction(node::Node& n, const Json& params);
node::Reply viewallmessagechannels(node::Node& n, const Json& params);
// The messages on the channels the wallet follows, oldest first: {"Asset Name",
// "IPFS Hash" (when the message has one), "Time", "Expire Time" (when it expires)}.
node::Reply viewallmessages(node::Node& n, const Json& params);
node::Reply subscribetochannel(node::Node& n, const Json& params);
node::Reply unsubscribefromchannel(node::Node& n, const Json& params);

}  // namespace walletrpc
