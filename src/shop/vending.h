// Selling assets from the desk: the owner offers a quantity of an asset for a
// price at a receiving address of the wallet, customers pay RVN there, and the
// owner delivers the asset by hand once the payment is confirmed.
//
// fulfil_sale is the one routine that delivers a sold asset, for the desk and
// for web orders alike. It proves the named payment output on the chain (in
// the wallet, paying the order address exactly the stated RVN, confirmed),
// never sends an ownership token, and sends through the payout journal under
// the kind "sale" keyed by the payment output, so one payment is delivered at
// most once whoever asks and however often; a payment address in the
// delivered set of automatic delivery is not sent for again. A transfer the node definitely
// refused closes its journal entry unsent; one whose outcome is unknown keeps
// the kind blocked until the owner has looked at the chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace vending {

inline constexpr std::string_view kBadQty = "수량이 올바르지 않습니다.";
inline constexpr std::string_view kOwnerToken =
    "소유권 토큰은 판매로 보낼 수 없습니다. 이것을 넘기면 그 자산을 무한히 발행할 권리가 넘어갑니다.";
inline constexpr std::string_view kNoOrderAddress =
    "로컬 결제 증빙이 없는 웹 주문 전달은 보류됩니다. 대표 확인이 필요합니다.";
inline constexpr std::string_view kNoPaidAmount = "결제 금액이 없습니다.";
inline constexpr std::string_view kNoPaymentTxid = "결제 거래 번호가 없습니다.";
inline constexpr std::string_view kNoPaymentVout = "결제 출력 번호가 없습니다.";
inline constexpr std::string_view kBadPaymentTxid = "결제 거래 번호 오류";
inline constexpr std::string_view kUnderpaid = "확정된 결제 금액이 부족합니다.";
inline constexpr std::string_view kOutputMismatch = "결제 출력이 주문과 다르거나 미확정입니다.";
inline constexpr std::string_view kIntentError = "주문 기록 오류";
inline constexpr std::string_view kAlreadyDelivered =
    "이 주문은 이미 보냈습니다. 같은 주문을 두 번 보내지 않습니다.";

// The journal kind of every sale delivery.
inline constexpr std::string_view kSaleKind = "sale";

// An offer as the desk keeps it. Read from an object with the five keys (other
// keys ignored) or from an array of the five values in this order.
struct Offer {
  std::string asset;
  double qty = 0;
  double price = 0;
  std::string currency;
  std::string address;  // the wallet address that receives the payment
};

void from_json(const Json& j, Offer& offer);

// Delivers `qty` of `asset` to `to_address` for the payment output
// (payment_txid, payment_vout) of `paid_rvn` RVN at `order_addr`. The pass
// phrase is used only when the wallet is locked. Answers the transfer's
// transaction id (or that of the earlier delivery of the same payment with
// the same terms), or the Korean refusal.
rt::Task<Result<std::string>> fulfil_sale(std::string asset, double qty, std::string to_address,
                                          std::optional<std::string> passphrase, std::optional<double> paid_rvn,
                                          std::optional<std::string> order_addr,
                                          std::optional<std::string> payment_txid,
                                          std::optional<std::uint32_t> payment_vout);

// The journal's request id of a payment output: lower-case txid, "-", vout.
std::string sale_request_id(std::string_view payment_txid, std::uint32_t payment_vout);

// The journal's intent text of a delivery (compact JSON array of seven), or
// kIntentError when it cannot be written (a non-finite number).
Result<std::string> sale_intent(const std::string& order_addr, const std::string& payment_txid,
                                std::uint32_t payment_vout, double paid_rvn, const std::string& asset, double qty,
                                const std::string& to_address);

// {"sales": [...]}: the RVN receipts among the wallet's newest 200
// transactions at the offers' addresses, each with its offer, its
// confirmations (negative for a conflicted payment) and whether it reaches
// `min_conf`. One node call; no delivery record is consulted.
rt::Task<Result<Json>> pending_sales(std::vector<Offer> offers, std::uint32_t min_conf);
// The same from a "listtransactions" answer.
Json pending_sales_from(const Json& listing, const std::vector<Offer>& offers, std::uint32_t min_conf);

// {"assets": [{"name", "amount", "ipfs_hash"}]}: the wallet's own assets held
// in a positive amount, never an ownership token, in the node's order.
rt::Task<Result<Json>> sellable_assets();

// The desktop commands of this module: fulfil_sale, pending_sales, sellable_assets.
void register_commands(lib::Table& table);

}  // namespace vending
