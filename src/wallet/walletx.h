// The wallet's housekeeping and single-address work: fee rate, key pool, one transaction, message channels, signed messages and a payment from one address.
//
// Nothing here is kept; every command is a short pass-through to the node with
// checks of its own. The payment from one address is a payout of the journal
// (kind "send-from", a fresh id per call): never repeated, and an unknown
// outcome blocks the next one until the owner has checked the wallet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace walletx {

// The wallet unlock for one operation: when the wallet is encrypted and locked,
// opens it with the pass phrase for `seconds`, makes the one node call and locks
// it again whatever the call gave. A wallet that was never encrypted or is
// already open is used as it is (and left open); a wallet whose state cannot be
// read is tried as it is. Without a pass phrase a locked wallet is refused with
// `locked_refusal`. Every operation that opens the wallet for itself goes through here.
rt::Task<Result<Json>> unlocked_call(std::string method, Json params, std::optional<std::string> passphrase,
                                     std::int64_t seconds, std::string locked_refusal);

// {"paytxfee", "relayfee"} in RVN per kB; a relay fee the node cannot tell counts 0.
rt::Task<Result<Json>> fee_rate_get();
rt::Task<Result<Json>> fee_rate_set(double per_kb);

// The node's "gettransaction" answer unchanged.
rt::Task<Result<Json>> tx_detail(std::string txid);

// Gives up a transaction that never confirmed: {"abandoned": true, "txid"}.
rt::Task<Result<Json>> abandon_tx(std::string txid);

// Refills the key pool (1000 keys unless asked otherwise): {"keypoolsize"}.
rt::Task<Result<Json>> keypool_fill(std::optional<std::uint32_t> size, std::optional<std::string> passphrase);

// {"channels"}: the message channels the wallet follows.
rt::Task<Result<Json>> channels_mine();

// {"left": the channel name}.
rt::Task<Result<Json>> channel_leave(std::string channel);

// Signs with one of this wallet's addresses: {"address", "message", "signature"}.
rt::Task<Result<Json>> sign_message(std::string address, std::string message, std::optional<std::string> passphrase);

// {"valid"}.
rt::Task<Result<Json>> verify_message(std::string address, std::string signature, std::string message);

// Pays from one address of this wallet: {"txid"}, or a text starting with
// "SENT_UNKNOWN: " when the outcome is not known (the payout then stays open).
rt::Task<Result<Json>> send_from(std::string from, std::string to, double amount, std::optional<std::string> comment,
                                 std::optional<std::string> passphrase);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace walletx
