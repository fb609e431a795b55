// The node's JSON-RPC methods, and what the test controls share with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "common/core.h"
#include "node.h"
#include "tx.h"
#include "wallet.h"

namespace methods {

// The answer of a node method; nothing when the node has no method of that name.
// Methods that change the state save it before answering.
std::optional<node::Reply> call(node::Node& node, const std::string& method, const Json& params);

// Mines `count` blocks on the tip; the first takes the mempool. With `reward_to`
// each block pays its subsidy there. Answers the new blocks' hashes.
std::vector<std::string> mine(node::Node& node, std::int64_t count,
                              const std::optional<address::Decoded>& reward_to);

// A payment from outside: one transaction with `each` outputs of `amount` to every
// address of `to`, waiting in the mempool (0 confirmations) or already
// `confirmations` deep. `asset` empty pays RVN. Answers the txid.
// A payment from outside keys the node can show: `from` is "coinbase" (the
// payment is the coinbase of a new block) or a list of payers, each an address
// or {"multisig": k} (a bare 1-of-k multisig of fresh keys), each spending an
// output of a funding transaction of its own. RVN only.
node::Reply pay_from(node::Node& node, const std::vector<std::string>& to, std::int64_t amount,
                     std::int64_t confirmations, const Json& from);

node::Reply pay_in(node::Node& node, const std::vector<std::string>& to, std::int64_t amount,
                   const std::string& asset, std::int64_t confirmations, std::int64_t each = 1);

// rescanblockchain [start_height=0, stop_height=tip]: the heights it covers, or
// its refusal (a range off the chain, or another rescan under way).
std::expected<std::pair<std::int64_t, std::int64_t>, node::RpcError> rescan_range(const node::Node& node,
                                                                                   const Json& params);
// A rescan that covered start..stop: the wallet knows those blocks from now on.
// Answers {start_height, stop_height}.
node::Reply rescan_done(node::Node& node, std::int64_t start, std::int64_t stop);

// The refusal of methods that need the wallet's keys while it is locked (-13).
inline constexpr std::string_view kUnlockText =
    "Error: Please enter the wallet passphrase with walletpassphrase first.";
std::expected<void, node::RpcError> require_unlocked(const node::Node& node);

// What the asset index's methods answer, as their result, on a node started
// without "assetindex".
inline constexpr std::string_view kAssetIndexOff =
    "_This rpc call is not functional unless -assetindex is enabled. To enable, please run the wallet "
    "with -assetindex, this will require a reindex to occur";

// Puts a transaction the wallet built into the mempool and answers its txid; a
// failed build answers -6 "Insufficient funds" or -12 for an empty key pool.
node::Reply commit_send(node::Node& node, const std::expected<tx::Transaction, wallet::SendFailure>& built);

// Parameter readers: the value at `index` of a parameter array, or the answer the
// node gives for a wrong one. A missing or null entry takes the fallback when there is one.
// Inside a method: takes the value out of an expected argument, or returns
// its refusal from the method.
#define TAKE(var, expr)                                          \
  auto var##_taken = (expr);                                     \
  if (!var##_taken) return std::unexpected(var##_taken.error()); \
  auto var = std::move(*var##_taken)

namespace arg {
std::expected<std::string, node::RpcError> text(const Json& params, std::size_t index,
                                                std::optional<std::string> fallback = std::nullopt);
std::expected<std::int64_t, node::RpcError> integer(const Json& params, std::size_t index,
                                                    std::optional<std::int64_t> fallback = std::nullopt);
std::expected<bool, node::RpcError> boolean(const Json& params, std::size_t index,
                                            std::optional<bool> fallback = std::nullopt);
std::expected<std::int64_t, node::RpcError> amount(const Json& params, std::size_t index);
}  // namespace arg

}  // namespace methods
