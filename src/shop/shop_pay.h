// Customers' payments to the shop's order addresses, read from the node wallet
// and judged: confirmations, conflicts, and whether the goods may be handed
// over before the payment is in a block.
#pragma once

#include <cstdint>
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

// The desktop command of this module (`incoming_payments`).
void register_pay_commands(lib::Table& table);

}  // namespace shop
