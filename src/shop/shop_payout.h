// Paying an order's total out of the node wallet: the shop's share and the
// developer fee in one transaction, the wallet opened for this one send when
// it is locked.
//
// The payment is a payout of the journal (kind "order"): while one is being
// sent, or one whose outcome is unknown has not been cleared by the owner, no
// other order payment goes out, so a repeated or interrupted request never
// pays twice. Its transaction is registered as one of ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace shop {

// The journal kind of order payments.
inline constexpr std::string_view kOrderPayoutKind = "order";

inline constexpr std::string_view kPayNothing = "결제 금액이 0보다 커야 합니다.";
inline constexpr std::string_view kSameAddresses = "가게 주소와 개발비 주소가 같습니다.";
inline constexpr std::string_view kNoTxid = "sendmany did not return a txid";

// {txid, split}: `total` split by `fee_rate` (`split_payment`), paid with one
// "sendmany" to `shop_address` and, when a fee is collected, to `fee_address`.
// Refuses a total of 0 or less and two addresses equal once trimmed before
// asking the node anything.
rt::Task<Result<Json>> pay_order(std::string shop_address, double total, double fee_rate,
                                 std::string fee_address, std::optional<std::string> passphrase);

// The desktop command `pay_order`.
void register_payout_commands(lib::Table& table);

}  // namespace shop
