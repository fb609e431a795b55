// Menu entries of the settings document: what customers may order, what the
// desk warns about, and an order's lines and total by the menu's own prices.
// Entries are told apart by their exact `name` bytes.
#pragma once

#include <string>
#include <vector>

#include "common/core.h"

namespace shop {

// The published menu document {"zulto_menu": {version 1, currency, items}},
// both values exactly as passed.
Json build_menu(const Json& items, const std::string& currency);

// Copies of the entries customers may order: a numeric `price` of at least
// 0.00000001 and a `name` that is not blank. Empty when `menu` is not an array.
Json sellable(const Json& menu);

// The untrimmed names of entries with a name but no usable price, in menu order.
std::vector<std::string> unsellable(const Json& menu);

// Copies of the order lines whose `name` names a menu entry, in line order.
Json only_menu_items(const Json& menu, const Json& lines);

// The order's total (quantity × the menu's unit price, an unknown name at 0),
// rounded to 8 decimals. Lines without a positive numeric `qty` count nothing.
double price_of(const Json& menu, const Json& lines);

}  // namespace shop
