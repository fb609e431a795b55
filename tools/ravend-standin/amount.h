// Coin and asset amounts: integer satoshis inside, decimal numbers at the JSON edge.
#pragma once

#include <cstdint>
#include <optional>

#include "common/core.h"

namespace amount {

inline constexpr std::int64_t kCoin = 100'000'000;
// The most RVN that can ever exist; also the ceiling of one asset's supply.
inline constexpr std::int64_t kMaxMoney = 21'000'000'000LL * kCoin;

// A JSON number or numeric text with at most eight decimals, within 0..kMaxMoney
// (negative values too when `allow_negative`). Nothing for anything else.
std::optional<std::int64_t> from_json(const Json& value, bool allow_negative = false);

// The decimal number the node answers for an amount.
Json to_json(std::int64_t satoshis);

}  // namespace amount
