// The developer fee on customer payments (1 % to the maker's address, a build
// setting) with its one split rule and dust limit, and the counter policy: how
// many confirmations to wait for by the sale's value in won.
#pragma once

#include <string>

#include "common/core.h"

namespace shop {

struct FeeConfig {
  double rate;
  std::string address;
};

// The rate 0.01 and the maker's receiving address built into the program.
FeeConfig fee_config();

// {on: true, rate, address, percent: 1.0, default_percent: 1.0} for the desk.
Json fee_read();

// {total, shop_gets, fee, fee_rate, fee_address, collected, skip_reason}: the fee
// is total × rate rounded to 8 decimals, taken only from 0.00000546 RVN up and
// when the trimmed address is not blank; what is not taken stays with the shop.
Json split_payment(double total, double fee_rate, const std::string& fee_address);

// {confirmations, why, seconds, zero_ok, offline} for a sale worth `krw` won.
Json counter_confirmations(double krw, bool online);

}  // namespace shop
