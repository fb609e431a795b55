// The business-type templates that shop setup offers: a fixed table that is
// part of the program, the same in every run, and never read from a file.
#pragma once

#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace trade {

// The seven templates in their fixed order, the catch-all "etc" last. Each is
// {id, name, item_word, item_one, uses_table, uses_stock, uses_booking, why,
// sample}; a sample line is {name, price} with at most one of stock or minutes.
// A fresh array on every call, so callers may change it freely.
Json trades();

// The template whose id equals `id` byte for byte; every other id, however
// close, answers the catch-all. A copy.
Json trade_get(std::string_view id);

// Registers `trade_list` and `trade_get`.
void register_commands(lib::Table& table);

}  // namespace trade
