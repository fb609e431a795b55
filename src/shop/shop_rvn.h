// Pricing an order in RVN when the menu's prices are not all in the shop's
// own currency: every line is converted with the rate of its entry's currency
// and the lines are summed in RVN.
#pragma once

#include <cstdint>
#include <string>

#include "common/core.h"
#include "shell/rt.h"

namespace shop {

// Whether `menu` (an array of entries) names more than one currency, or one
// currency other than `order_currency` (codes compared upper-cased). Entries
// without a text "currency" name none; a menu that is not an array never
// needs the conversion.
bool needs_rvn_conversion(const Json& menu, const std::string& order_currency);

// The order's lines priced in RVN: {"rvn", "amount", "currency", "rate",
// "lines": [{name, qty, price, currency, rvn}], "rates": {currency: RVN per
// unit}, "at": created}, where "amount" is the order in `order_currency`
// (upper-cased in "currency"; its own lines as priced, the others through
// RVN) and "rate" what 1 RVN is worth in it (1 for RVN). Each currency the
// lines use (RVN aside), and `order_currency`, is quoted once, for one unit,
// at `created`; a quote that fails passes its sentence on, and one without an
// RVN figure above 0 fails with the code and " 시세를 읽지 못했습니다.".
rt::Task<Result<Json>> price_rvn(Json menu, Json items, std::string order_currency, std::int64_t created);

}  // namespace shop
