// The staff refund: a counter refund of an order's payment back to the
// customer, within limits the owner does not have to set (25 and 80 US
// dollars, per refund and per UTC day, in the shop currency). Each refund is
// reserved in "staff-refund-reservations.json" before anything is sent and
// marked as it goes ("reserved", "dispatching", then "complete" or
// "cancelled"), so a retried request is recognised by its id, a refund whose
// send may have gone through is never sent again, and the limits count what
// was really spent. A journal that cannot be read stops every staff refund
// until the owner has looked at it; it is never replaced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "shop/refund.h"

namespace refund {

// Held by every staff refund for its whole work, and by the limits answer
// while it reads the rate and the journal, so limits never show a refund
// half done.
extern rt::Semaphore STAFF_GATE;

inline constexpr std::string_view kJournalFile = "staff-refund-reservations.json";
inline constexpr std::uint64_t kJournalMaxBytes = 8388608;
inline constexpr double kOnceUsd = 25;
inline constexpr double kDayUsd = 80;

inline constexpr std::string_view kCheckRequest =
    "금액·주소·요청 번호를 확인해 주세요. 직원 한도를 넘는 환불은 사장님께 부탁하세요.";
inline constexpr std::string_view kNoPayment =
    "이 주문의 결제 기록이 없습니다. 주문의 결제 주소를 넣거나 사장님께 부탁하세요.";
inline constexpr std::string_view kPaymentUnchecked = "원 결제 거래를 확인하지 못했습니다.";
inline constexpr std::string_view kNoPaidAmount = "원 결제 금액이 없습니다.";
inline constexpr std::string_view kOnlyConfirmedSameCurrency =
    "확인된 같은 통화의 원 결제만 직원이 환불할 수 있습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kNoRate = "시세를 읽지 못해 환불을 멈췄습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kEarlierUnknown =
    "이 결제의 이전 환불 결과를 아직 모릅니다. 사장님이 거래를 확인하기 전에는 다시 보내지 마세요.";
inline constexpr std::string_view kOverDaily = "오늘 직원 환불 한도를 넘습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kSumUnchecked = "환불 금액 합계를 확인하지 못했습니다.";
inline constexpr std::string_view kOverPayment = "원 결제의 남은 환불 금액을 넘습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kJournalTooLarge = "환불 기록이 너무 큽니다. 사장님이 기록을 확인해 주세요.";
inline constexpr std::string_view kJournalDamaged =
    "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요.";
inline constexpr std::string_view kJournalInvalid = "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kJournalUnreadable =
    "환불 기록을 읽지 못했습니다. 사장님이 저장소를 확인해 주세요.";
// Our own: the journal could not be written, so nothing is sent.
inline constexpr std::string_view kJournalUnsaved =
    "환불 기록을 저장하지 못했습니다. 사장님이 저장소를 확인해 주세요.";
// Our own: the refund left the wallet but its record could not be written;
// the journal still says "dispatching", so a retry is refused.
inline constexpr std::string_view kSentNotRecorded =
    "환불은 나갔지만 환불 기록을 남기지 못했습니다. 다시 보내지 마세요. 거래 번호: ";

// The two limits in the shop currency.
struct Limits {
  double once = 0;
  double day = 0;
  std::string currency;
};

// 25 and 80 US dollars in the shop currency at the current rate, rounded to
// whole steps of 1, 10, 100, 1 000 or 10 000 units (the largest step not
// above a tenth of the value, at least one step). Without a rate: 30 000 and
// 100 000 for "KRW", 0 and 0 for every other currency. Never fails.
rt::Task<Limits> staff_limits();
// The same with the rate looked up through `rate` (1 RVN in a currency).
using RateLookup = std::function<rt::Task<Result<Json>>(std::string currency)>;
rt::Task<Limits> staff_limits_with(std::string currency, RateLookup rate);
// The rounding of the limits.
double round_to_step(double value);

struct RefundIntent {
  std::string order_address;
  std::string to;
  double amount = 0;  // shop currency
  std::string reason;
};
Json intent_json(const RefundIntent& intent);

struct Reservation {
  std::string request_id;
  std::string payment_txid;
  std::string order_address;
  std::string to;
  std::int64_t day = 0;  // start of the UTC day of the refund
  double usd = 0;
  double amount = 0;
  std::string currency;
  std::int64_t sats = 0;
  std::string state;  // "reserved", "dispatching", "cancelled", "complete"
  std::optional<std::string> txid;
  double rate = 0;
  std::string reason;
};
Json reservation_json(const Reservation& reservation);

struct FileJournal {
  std::vector<Reservation> reservations;

  // A missing file is an empty journal; every other failure is one of the
  // journal's sentences and the file is left as it is.
  static Result<FileJournal> load(const std::filesystem::path& path);
  // Crash-safe whole-file write (mode 0600).
  Result<void> save(const std::filesystem::path& path) const;
};

// The journal's place in the data folder.
std::filesystem::path journal_path();

// A refused staff refund: the sentence, and the request when it was surely
// not sent (the phone may then forget the request id).
struct RefundFailure {
  std::string sentence;
  std::optional<std::pair<std::string, RefundIntent>> request;

  Json body() const;
};

// What the payment step is asked to send, and how it can fail: surely
// unsent (the wallet was locked, the node refused, the payout journal would
// not open) or with an outcome nobody knows.
struct PayOrder {
  std::string request_id;
  std::string to;
  double rvn = 0;
  std::optional<std::string> passphrase;
};
struct PayRefusal {
  std::string sentence;
  bool surely_unsent = false;
};
// Answers {"txid": ...} for a sent refund.
using PayStep = std::function<rt::Task<std::expected<Json, PayRefusal>>(PayOrder)>;

// One staff refund, under STAFF_GATE for its whole work: the checks against
// the order's payment (its sale row, its confirmed transaction, the same
// currency), the limits and what was already refunded of it, the reservation,
// the send through `pay` and the ledger's refund row.
rt::Task<std::expected<Json, RefundFailure>> staff_refund_response(RefundIntent intent, std::string request_id,
                                                                   std::optional<std::string> passphrase,
                                                                   std::int64_t now, PayStep pay);
rt::Task<std::expected<Json, RefundFailure>> staff_refund_response_with(RefundIntent intent,
                                                                        std::string request_id,
                                                                        std::optional<std::string> passphrase,
                                                                        std::int64_t now, PayStep pay,
                                                                        RateLookup rate);

}  // namespace refund
