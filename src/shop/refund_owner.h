// Money back to a customer on the owner's word, and where that money came from.
//
// A refund is always a new payment from the node wallet; nothing is reversed
// on chain. `refund` is the one routine that pays every refund (the desk's own
// and, through the staff refund, the phones'): it checks the amount, the
// address and the balance, opens a locked wallet for this one payment through
// `sends::with_unlocked_as`, and pays through the payout journal under the
// kind "refund" and the caller's request id, so a retried request never pays
// twice and a payment whose outcome is unknown stays open until the owner has
// settled it. It registers the transaction as ours and lowers the developer
// fee still owed.
//
// This module sits above the wallet library (it unlocks and pays through it);
// the registry of our own transactions stays below, in "shop/refund.h", so the
// senders of the wallet library can register theirs.
//
// The payer look-up asks the shop's own node first and falls back to the
// public explorer, whose answer is never trusted: it prefills only a single
// well-formed main-network paying address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace refund {

inline constexpr std::string_view kRefundKind = "refund";

inline constexpr std::string_view kBadAmount = "환불 금액이 0보다 커야 합니다.";
inline constexpr std::string_view kBadAddress = "환불받을 주소가 올바르지 않습니다.";
// A request id the payout journal can file the refund under: 1 to 128 ASCII
// letters, digits or "-". The page keeps one per refund across its retries.
inline constexpr std::string_view kNoRequestId = "환불 요청 번호가 없습니다. 환불 창을 닫고 다시 열어 주세요.";
inline constexpr std::string_view kNoTxid = "sendtoaddress did not return a txid";

// The labels of the payer answer's "source".
inline constexpr std::string_view kFromOurNode = "이 가게 서버";
inline constexpr std::string_view kFromExplorer = "공개 조회처";
inline constexpr std::string_view kNotFound = "찾지 못함";
// Why the explorer's payer is not offered: the page shows it instead.
inline constexpr std::string_view kExplorerNotOnePayer =
    "공개 조회처가 알려 준 보낸 주소가 하나가 아니거나 올바른 주소가 아닙니다. 손님에게 물어봐 주세요.";

// The wallet comment of a refund: "환불: " and the reason.
std::string refund_comment(std::string_view reason);

// Pays `amount` RVN to `to` (used exactly as given) once per `request_id`.
// Answers {"txid", "amount", "to", "dev_fee_back"} or the owner's sentence. A
// failure that may have left the wallet (see `may_have_sent`) is never to be
// retried under a new request id.
rt::Task<Result<Json>> refund(std::string to, double amount, std::string reason,
                              std::optional<std::string> passphrase, std::string request_id);

// Whether a failure of `refund` leaves its outcome open: the node may have
// sent, the payout stays open and blocks the next refund until the owner has
// settled it. Every other failure surely sent nothing.
bool may_have_sent(std::string_view failure);

// {"address", "source"} of the address the customer paid to: who paid it, by
// the node's address index and decoded transactions, else by the explorer.
// When the explorer's payer is not a single well-formed main-network address
// the answer is {"address": null, "source": "공개 조회처", "note": sentence}.
rt::Task<Result<Json>> refund_payer(std::string address);

// The payer of one transaction: its first input's spent output on our own
// node, else the explorer's view of it.
rt::Task<Result<Json>> refund_payer_of_tx(std::string txid);

// The desktop commands `refund` and `refund_payer`.
void register_owner_commands(lib::Table& table);

}  // namespace refund
