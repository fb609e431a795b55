// Taking a swap offer: completed with this wallet's RVN, the asset to a fresh
// address of ours, the developer fee and the change; previewed, or sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "market/swap.h"
#include "market/swap_check.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace swap {

// What the taker adds on top of the price and the developer fee for the network.
inline constexpr Atoms kNetworkFee = 10'000'000;       // 0.1 RVN
inline constexpr Atoms kSmallestDevFee = 1'000'000;    // 0.01 RVN, inclusive
inline constexpr Atoms kSmallestChange = 10'000;       // an output only above 0.0001 RVN

// The wallet outputs that pay `need`: plain RVN outputs the wallet can spend,
// largest first (equal amounts in the node's order), taken until their sum
// reaches the need. `inputs` holds {txid, vout} as the node listed them.
struct Selection {
  Json inputs;
  Atoms sum = 0;
};
Result<Selection> select_coins(const Json& unspent, Atoms need);

// The outputs of the taking transaction, keyed by address in this order: the
// seller's price, the asset to our new address ({"transfer": {asset: amount}}),
// the developer fee (only from 0.01 RVN up, with a fee address) and the change
// (only above 0.0001 RVN); figures as decimal texts.
Json take_outputs(const OfferFacts& offer, const std::string& asset_to, const std::string& change_to,
                  Atoms change);

// Checks the node's decoded taking transaction: output 0 pays the seller the
// price and some output brings the asset's amount to the own new address.
Result<void> check_take_shape(const Json& decoded, std::string_view seller, Atoms price,
                              std::string_view own_address, std::string_view asset, Atoms amount);

// The preview {sent: false, hex, asset, amount, price, fee, dev_fee, change,
// to} or, with `broadcast`, the send {sent: true, txid, asset, amount, price}.
rt::Task<Result<Json>> swap_take(std::string hex, bool broadcast, std::optional<std::string> passphrase,
                                 std::optional<double> fee_rate);

// Adds swap_take to the table.
void register_take_commands(lib::Table& table);

}  // namespace swap
