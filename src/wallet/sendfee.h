// The fee of a coin send before the owner confirms it: the node builds and
// funds the very payment without signing or sending it, and its coin selection
// names the fee. A wallet that cannot cover amount plus fee is an answer
// ("short"), not an error. Nothing is locked, signed, sent or kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace sendfee {

// One node call: method and parameters to the result or the error text.
using NodeCall = std::function<rt::Task<Result<Json>>(std::string, Json)>;

// {"fee", "amount", "total", "short": false} or {"fee": null, "short": true, "amount"}.
rt::Task<Result<Json>> estimate_with(NodeCall call, std::string address, double amount);
// The same through the node gateway.
rt::Task<Result<Json>> send_fee(std::string address, double amount);

// The first element's "address" (trimmed, not blank) of a list, the change
// address of the funded draft.
std::optional<std::string> change_from(const Json& listing);

// Whether a node error says the wallet cannot pay.
bool is_short(std::string_view error);

// The value rounded to whole 0.00000001 units, halves away from zero.
double round8(double value);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace sendfee
