// The desk's road to this program's wallet: the views a paired phone may ask
// for (wallet, certificates, sales) and its automatic payments, over the node
// gateway, the creation history, the sales ledger, the app lock and the
// journaled send.
//
// Promises:
// - No state and no lock of its own; one value serves every call.
// - A payment goes through the payout journal under the id the desk gives
//   for the phone's request, so a repeat of it answers the earlier
//   transaction instead of paying again.
// - A transaction id from the node means the payment is made: it is answered
//   even when the journal's acknowledgement fails (the journal then keeps its
//   record until one succeeds).
// - A payment that may have gone out without a recorded transaction (no id
//   in the node's answer, a record that could not be written, an unknown
//   outcome) answers a text starting with vezav::kSentUnknown, and the desk
//   never sends it again.
// - A wallet that only another operation of this program holds open counts
//   as locked (that operation's unlock is not ours to use), and the send's
//   own locked-wallet refusal answers desk::kSendLocked, so the payment waits
//   for the unlock instead of failing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "pairing/desk.h"
#include "shell/rt.h"

namespace pairing::net {

// While the whole app is locked no phone moves money.
inline constexpr std::string_view kAppLocked =
    "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.";
// The comment every phone payment carries in the wallet.
inline constexpr std::string_view kPhoneComment = "폰 요청 (ZO6 폰 승인)";

class RealBackend final : public desk::Backend {
 public:
  // {"balance_rvn": number, "assets": [{"name", "amount"}, ...]} by name, without ownership tokens.
  rt::Task<Result<Json>> wallet() override;
  // [{"id", "name", "date" (ms), "count"}, ...] of the certificates, newest first.
  Result<std::vector<Json>> certs() override;
  // {"today": {"rvn", "count"}, "month": {"rvn", "count"}} for the local day of `now_ms`.
  Result<Json> sales(std::int64_t now_ms, std::int64_t tz_offset_min) override;
  rt::Task<Result<bool>> wallet_locked() override;
  rt::Task<Result<std::string>> send_rvn(std::string to, double amount_rvn, std::string journal_id) override;
};

// The pieces of the answers, from what the node and the stores gave.
Json wallet_view(const Json& balance, const Result<Json>& assets);
std::vector<Json> cert_view(const Json& history);
Json sales_view(const Json& today, const Json& month);
// The local date number (year × 10000 + month × 100 + day) of `now_ms`.
std::int64_t local_date(std::int64_t now_ms, std::int64_t tz_offset_min);
// Locked unless "unlocked" is true, and while one of our operations holds
// the unlock of an encrypted wallet.
bool locked_for_us(const Json& lock_state, int unlock_holders);

}  // namespace pairing::net
