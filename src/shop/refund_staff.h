// The staff refund: a counter refund of an order's payment back to the
// customer, asked from a staff phone (or the desk) within limits the owner
// does not have to set (about 25 and 80 US dollars, per refund and per UTC
// day, in the shop currency), and only to the single address that paid.
//
// Each refund is reserved in "staff-refund-reservations.json" before anything
// is sent and moved forward with a save before every next step ("reserved",
// "dispatching", then "complete" or "cancelled"). A request id makes a
// repeated request harmless, a refund whose send may have gone through is
// never sent again and blocks further staff refunds of its payment until the
// owner has looked, and the day's limit counts what was really reserved. A
// journal that cannot be read stops every staff refund; it is never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace refund {

// The one guard of the journal: held by a staff refund from its journal load
// to its answer, and by the limits answer while it counts the day.
extern rt::Semaphore STAFF_GATE;

inline constexpr std::string_view kJournalFile = "staff-refund-reservations.json";
inline constexpr std::uint64_t kJournalMaxBytes = 8388608;
inline constexpr double kOnceUsd = 25;
inline constexpr double kDayUsd = 80;
inline constexpr std::size_t kReasonMaxBytes = 300;

// The journal's sentences.
inline constexpr std::string_view kJournalUnreadable =
    "환불 기록을 읽지 못했습니다. 사장님이 저장소를 확인해 주세요.";
inline constexpr std::string_view kJournalTooLarge = "환불 기록이 너무 큽니다. 사장님이 기록을 확인해 주세요.";
inline constexpr std::string_view kJournalDamaged =
    "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요.";
inline constexpr std::string_view kJournalInvalid = "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kJournalNoFolder = "환불 기록 폴더를 만들지 못했습니다.";
inline constexpr std::string_view kJournalUnsaved =
    "환불 기록을 안전하게 저장하지 못했습니다. 사장님이 저장소를 확인하기 전에는 다시 보내지 마세요.";
inline constexpr std::string_view kCancelledTwin =
    "전송 전에 환불이 취소되었습니다. 주소와 금액을 확인한 뒤 새 요청으로 다시 진행하세요.";
inline constexpr std::string_view kAlreadyRecorded =
    "이 요청은 이미 환불 기록에 있습니다. 사장님이 거래 결과를 확인해 주세요. 같은 환불을 다시 보내지 마세요.";

// The flow's sentences.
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
inline constexpr std::string_view kSendUnknown =
    "SENT_UNKNOWN: 이 환불의 전송 결과를 확인하지 못했습니다. 예약 한도는 유지됩니다. 사장님이 거래를 확인하기 "
    "전에는 다시 보내지 마세요.";
inline constexpr std::string_view kNoRefundTxid = "SENT_UNKNOWN: 환불 거래 번호를 확인하지 못했습니다. 다시 보내지 마세요.";
inline constexpr std::string_view kCompleteUnsaved =
    "SENT_UNKNOWN: 환불 전송 뒤 기록 저장을 확인하지 못했습니다. 예약 기록은 유지됩니다. 다시 보내지 마세요.";
inline constexpr std::string_view kLedgerUnsaved =
    "SENT_UNKNOWN: 환불은 전송되었지만 매출장부 저장을 확인하지 못했습니다. 사장님이 환불 예약 기록과 거래를 "
    "확인해 주세요. 다시 보내지 마세요.";

// The amount sentences of `sats`.
inline constexpr std::string_view kCheckAmount = "환불 금액을 확인해 주세요.";
inline constexpr std::string_view kAmountOutOfRange = "환불 금액이 너무 작거나 큽니다.";

// The verification's sentences.
inline constexpr std::string_view kNoPaymentTx = "원 결제 거래가 없습니다.";
inline constexpr std::string_view kWaitConfirmed = "원 결제의 확인을 기다린 뒤 다시 환불해 주세요.";
inline constexpr std::string_view kNoReceiveRecord = "원 결제의 수신 기록을 확인하지 못했습니다.";
inline constexpr std::string_view kReceivedUnchecked = "원 결제 금액을 확인하지 못했습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kSenderUnchecked = "원 결제의 보낸 주소를 확인하지 못했습니다.";
inline constexpr std::string_view kInputUnchecked = "원 결제 입력을 확인하지 못했습니다.";
inline constexpr std::string_view kPaymentMismatch = "원 결제와 환불 주소가 맞지 않습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kOutputsUnchecked = "원 결제 출력을 확인하지 못했습니다.";
inline constexpr std::string_view kNotThisOrder = "원 결제가 이 주문을 지급하지 않았습니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kBadInputIndex = "원 결제 입력 번호가 올바르지 않습니다.";
inline constexpr std::string_view kInputNotFound = "원 결제 입력을 찾지 못했습니다.";
inline constexpr std::string_view kNotSingleSender = "보낸 주소가 단일 주소가 아닙니다. 사장님께 부탁하세요.";
inline constexpr std::string_view kOnlyToPayer =
    "직원은 확인된 원 결제의 보낸 주소로만 환불할 수 있습니다. 거래소 결제·다른 주소 환불은 사장님께 부탁하세요.";

// ---------------------------------------------------------------------------
// The journal.

// What a refused refund asked for, handed back so the phone can ask again.
struct RefundIntent {
  std::string order_address;
  std::string to;
  double amount = 0;  // shop currency
  std::optional<std::string> reason;
};
Json intent_json(const RefundIntent& intent);

struct Reservation {
  std::string request_id;
  std::string payment_txid;
  std::string order_address;
  std::string to;
  std::int64_t day = 0;  // 00:00 UTC of the refund's day
  double usd = 0;        // share of the day's limit, the whole limit being 80
  double amount = 0;     // shop currency
  std::string currency;
  std::uint64_t sats = 0;
  std::string state;  // "reserved", "dispatching", "complete" or "cancelled"
  std::optional<std::string> txid;
  std::optional<double> rate;  // shop currency per 1 RVN
  std::optional<std::string> reason;
};
Json reservation_json(const Reservation& reservation);

struct RefundJournal {
  std::vector<Reservation> reservations;  // oldest first, never removed
};

// Where the journal lives; the flow is written against this.
class JournalStore {
 public:
  virtual ~JournalStore() = default;
  virtual Result<RefundJournal> load() = 0;
  virtual Result<void> save(const RefundJournal& journal) = 0;
};

// The journal in one file. A missing file is an empty journal; a file that
// cannot be read, is too large, damaged or invalid is answered with its
// sentence and left as it is. Saving writes the whole journal crash-safely
// (an exclusively made 0600 temporary file, flushed, renamed over the
// journal, folder flushed).
class FileJournal : public JournalStore {
 public:
  explicit FileJournal(std::filesystem::path path) : path_(std::move(path)) {}
  Result<RefundJournal> load() override;
  Result<void> save(const RefundJournal& journal) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The journal's place in the data folder.
std::filesystem::path journal_path();

// Puts in the file calls the journal makes (nullptr: the system's); answers
// the ones replaced. Tests fail, stop or power-cut the writer through it.
file_ops::Ops* use_journal_ops(file_ops::Ops* ops);

// ---------------------------------------------------------------------------
// Refusals.

struct RefundFailure {
  std::string message;
  // Present only when nothing was sent for certain, so the same values may
  // be asked again under a new request id.
  std::optional<std::pair<std::string, RefundIntent>> request;

  RefundFailure() = default;
  RefundFailure(std::string_view text) : message(text) {}  // NOLINT: a text is a refusal
  RefundFailure(std::string_view text, std::string request_id, RefundIntent intent)
      : message(text), request(std::pair{std::move(request_id), std::move(intent)}) {}

  // {"error", "refund_outcome": "unresolved"} or, with a request,
  // {"error", "refund_outcome": "not_sent", "request_id", "request"}.
  Json body() const;
};

// A request id seen before: nothing when the id is new; else the refusal
// (a cancelled twin of the same values hands its request back).
std::optional<RefundFailure> prior_request(const RefundJournal& journal, std::string_view request_id,
                                           std::string_view order_address, double amount, std::string_view to,
                                           std::string_view reason);

// ---------------------------------------------------------------------------
// Limits.

struct StaffLimits {
  double once = 0;
  double day = 0;
  std::string currency;
};

// 25 and 80 US dollars at `per_usd` units of the currency per dollar, rounded
// to steps of 5, 10, 1 000 or 10 000; without a usable rate 30 000 and
// 100 000 for "KRW", else 0 and 0.
StaffLimits limits_from_fx(std::string currency, std::optional<double> per_usd);
// The limits of the moment in the shop currency. Never fails.
rt::Task<StaffLimits> staff_limits();
// The UTC day key of a Unix time.
std::int64_t day_key(std::int64_t now);
// Today's use in the daily unit (the whole limit being 80).
double used_usd(const RefundJournal& journal, std::int64_t day);
// An RVN amount in units of 0.000 000 01 RVN, or one of the amount sentences.
Result<std::uint64_t> sats(double rvn);
// {"once", "day", "used", "left", "currency", and the four again as "*_krw"},
// or {"error", "once": 0, "day": 0, "left": 0, "currency"} when the journal
// cannot be read. Under STAFF_GATE; never fails.
rt::Task<Json> staff_refund_limits(std::int64_t now);

// ---------------------------------------------------------------------------
// The outside world of a staff refund.

// Ravencoin main-network pay-to-public-key-hash ("R…"), checksum included.
bool mainnet_address(std::string_view address);

// Why a payment failed, and whether it surely sent nothing (refused before
// the send, or the node refused the send itself).
struct PayFailure {
  std::string text;
  bool surely_unsent = false;
};

class StaffBackend {
 public:
  virtual ~StaffBackend() = default;
  // The rate object of `price::rvn_rate` ("rate": currency per 1 RVN).
  virtual rt::Task<Result<Json>> quote(std::string currency) = 0;
  // The order's payment is confirmed, paid the order in full and came from
  // `to` alone.
  virtual rt::Task<Result<void>> verify(Json sale_row, std::string to) = 0;
  // Sends the refund once per request id; the owner refund's answer ("txid"
  // among its keys).
  virtual rt::Task<std::expected<Json, PayFailure>> pay(std::string to, std::string reason,
                                                        std::optional<std::string> passphrase, double rvn,
                                                        std::string request_id) = 0;
};

// Over the local node, the market rate and the owner refund.
class LocalStaffBackend : public StaffBackend {
 public:
  rt::Task<Result<Json>> quote(std::string currency) override;
  rt::Task<Result<void>> verify(Json sale_row, std::string to) override;
  rt::Task<std::expected<Json, PayFailure>> pay(std::string to, std::string reason,
                                                std::optional<std::string> passphrase, double rvn,
                                                std::string request_id) override;
};

// ---------------------------------------------------------------------------
// The flow.

struct StaffRequest {
  std::string order_address;
  std::string request_id;
  std::string to;
  double amount = 0;  // shop currency
  std::string reason;
  std::optional<std::string> passphrase;
  std::int64_t now = 0;
};

// One staff refund under STAFF_GATE: journal, repeated request, sale row,
// limits, then the core with the file journal and the local backend.
rt::Task<std::expected<Json, RefundFailure>> staff_refund_response(RefundIntent intent, std::string request_id,
                                                                   std::optional<std::string> passphrase,
                                                                   std::int64_t now);
// The same with the backend given (tests put in their own quote).
rt::Task<std::expected<Json, RefundFailure>> staff_refund_with(StaffBackend& backend, StaffRequest request);

// The core; only a holder of STAFF_GATE runs it.
rt::Task<std::expected<Json, RefundFailure>> staff_refund_locked(JournalStore& store, StaffBackend& backend,
                                                                 RefundJournal journal, Json sale_row,
                                                                 StaffLimits limits, StaffRequest request);

// The desk commands `staff_refund_limits` and `staff_refund`.
void register_staff_commands(lib::Table& table);

}  // namespace refund
