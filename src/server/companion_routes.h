// The phone wallet's chain routes: what the companion can do, whether an
// address was used, its coins with the transactions that prove them, one
// coin, a transaction's state and an asset's record, all from the shop's
// own node.
//
// Every answer of the node is checked before anything of it is passed on,
// and a look-up that spans several node calls is dropped when a block
// arrived in between, so the phone never builds on a partial index or a
// moving chain. Refusals are fixed English sentences, never the node's text:
// 400 through bad() for a malformed parameter, 503 through response() for
// anything the node decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "server/companion.h"
#include "server/phone_http.h"
#include "server/phone_routes.h"
#include "shell/rt.h"

namespace companion {

// The address routes' refusals.
inline constexpr std::string_view kNoConfirmations = "Missing confirmation count; refresh the chain record.";
inline constexpr std::string_view kImmature = "Wait for this output to mature, then refresh.";
inline constexpr std::string_view kNoPrevious = "Previous transaction is unavailable; check the transaction index.";
inline constexpr std::string_view kPreviousHash = "Previous transaction hash does not match; refresh the chain record.";
inline constexpr std::string_view kNoOutput = "Previous output is missing; refresh the chain record.";
inline constexpr std::string_view kOtherScript = "Previous output script does not match; refresh the chain record.";
inline constexpr std::string_view kNoBalances = "Enable the address and asset indexes, then refresh.";
inline constexpr std::string_view kBadBalanceName = "Invalid asset index response; refresh.";
inline constexpr std::string_view kBadBalance = "Invalid asset index balance; refresh.";
inline constexpr std::string_view kTooManyAssets = "Too many assets for one lookup; use the Desktop wallet.";
inline constexpr std::string_view kNoUnspent = "Enable the address index, then refresh.";
inline constexpr std::string_view kTooManyInputs = "Too many inputs for one lookup; use the Desktop wallet.";
inline constexpr std::string_view kBadIndexTx = "Invalid index transaction; refresh.";
inline constexpr std::string_view kBadIndexOutput = "Invalid index output; refresh.";
inline constexpr std::string_view kDuplicate = "Duplicate or mismatched address index output; refresh.";
inline constexpr std::string_view kOtherAddress = "Indexed output belongs to another address; refresh.";
inline constexpr std::string_view kTooLarge =
    "Transaction proofs are too large for one lookup; use the Desktop wallet.";
inline constexpr std::string_view kNoHistory = "Enable the address history index, then retry.";
inline constexpr std::string_view kMoved = "A block changed during lookup; refresh again.";

// The transaction and asset routes' refusals.
inline constexpr std::string_view kNoTransactionIndex = "Check the local node and transaction index, then retry.";
inline constexpr std::string_view kHashMismatch = "Transaction hash does not match; refresh.";
inline constexpr std::string_view kNoBlockHash = "Block hash is missing; refresh.";
inline constexpr std::string_view kConflict = "Transaction conflict; recheck the chain.";
inline constexpr std::string_view kNoUnits = "Asset units unavailable; refresh.";
inline constexpr std::string_view kNoAmount = "Asset amount unavailable; refresh.";
inline constexpr std::string_view kOtherAsset = "Asset metadata does not match; refresh.";

// One GET route of the router; `run` gets the decoded query and the
// request's deadline, by which its node calls give up.
struct Route {
  std::string_view path;
  std::function<rt::Task<server::Response>(server::QueryMap query, std::chrono::steady_clock::time_point until)>
      run;
};

// The seven routes in their order. The network snapshot asks `node`; the
// others ask the shop's node. router() is the same over the shop's node.
std::vector<Route> router_with_rpc(ChainRpc node);
std::vector<Route> router();

// GET "/api/capabilities": always the same object.
server::Response capabilities();

rt::Task<server::Response> history_route(ChainRpc node, server::QueryMap query);
rt::Task<server::Response> coins_route(ChainRpc node, server::QueryMap query);
rt::Task<server::Response> coin_route(ChainRpc node, server::QueryMap query);
rt::Task<server::Response> transaction_route(ChainRpc node, server::QueryMap query);
rt::Task<server::Response> asset_route(ChainRpc node, server::QueryMap query);

// The coin record of an unspent, mature output; nothing when it is spent or
// unknown; or a refusal.
rt::Task<Result<std::optional<Json>>> coin(ChainRpc node, std::string txid, std::uint32_t vout);

// {"address", "coins"} of a checked mainnet address.
rt::Task<Result<Json>> public_coins(ChainRpc node, std::string address);

// {"address", "used", "synced"} of a checked mainnet address.
rt::Task<Result<Json>> history(ChainRpc node, std::string address);

}  // namespace companion
