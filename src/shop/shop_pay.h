// Customers' payments to the shop's order addresses, read from the node wallet
// and judged: confirmations, conflicts, and whether the goods may be handed
// over before the payment is in a block.
//
// Unconfirmed payments are accepted at once only up to 30,000 won's worth of
// RVN, whatever currency the shop prices in: the ceiling is a risk measured
// in won, so it is always converted with the won rate. Payments of an asset
// to an order address never pay an RVN order: they are listed, but never
// settled or accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace shop {

// {payments: [...]}: the wallet's receive rows to order addresses (labels
// "order" and "sell:…"), or to `address` alone when it is not empty, each
// judged against `min_conf`. Fails only when the wallet's transaction list
// cannot be read.
rt::Task<Result<Json>> incoming_payments(std::string address, std::uint32_t min_conf);

// The same judgement of wallet rows the caller already read (rows as
// listtransactions or listsinceblock give them, oldest first): {payments}
// of the receive rows to order addresses. Asks the node only for its peers.
rt::Task<Json> judge_incoming(Json rows, std::uint32_t min_conf);

// Where the value of 1 RVN in a currency comes from: an answer whose "rate"
// is that value, or a sentence when there is none. Only "KRW" is asked.
using RateLookup = std::function<rt::Task<Result<Json>>(std::string currency)>;

// Replaces the rate source; an empty function restores the default, the
// markets' blended rate (`price::rvn_rate`).
void set_rate_lookup(RateLookup lookup);

// The desktop command of this module (`incoming_payments`).
void register_pay_commands(lib::Table& table);

}  // namespace shop
