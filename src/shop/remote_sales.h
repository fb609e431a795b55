// Orders placed on the maker's web shop and delivered from this wallet.
//
// The web shop only sees that money came in; the keys stay here. Each paid web
// order the maker's delivery service lists becomes exactly one asset transfer:
// its payment is checked on our own node, the payment output is tied to the
// order id for good ("outpoints"), and the order gets one small record file
// that remembers the delivering transaction and whether the maker has
// acknowledged it. Records and bindings are never deleted: they are the proof
// that a payment output was used.
//
// Every delivery and every report run holds GATE in this process and the
// folder lock "orders" across processes; the store calls below take no lock
// and rely on their callers holding both.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace remote_sales {

inline constexpr std::string_view kFolderName = "remote-sales";
inline constexpr std::string_view kOutpointsName = "outpoints";
inline constexpr std::string_view kLockName = "orders";
inline constexpr std::string_view kPath = "/api/rvn/deliveries";
inline constexpr std::string_view kTokenHeader = "x-rvn-delivery-token";

inline constexpr std::string_view kPrepared = "prepared";
inline constexpr std::string_view kCompletionPending = "completion_pending";
inline constexpr std::string_view kCompleted = "completed";

inline constexpr std::string_view kNoProof = "주문 결제 증빙이 없습니다.";
inline constexpr std::string_view kTermsDiffer = "고정된 주문 조건과 다릅니다.";
inline constexpr std::string_view kBoundElsewhere = "이미 다른 주문에 고정된 결제 출력입니다.";
inline constexpr std::string_view kBindingUnreadable = "결제 출력 결합 기록 오류";
inline constexpr std::string_view kRecordError = "주문 기록 오류";
inline constexpr std::string_view kRecordUnreadable = "주문 기록 읽기 실패";
inline constexpr std::string_view kRecordDamaged = "주문 기록 손상: 전달 중단";
inline constexpr std::string_view kFolderError = "주문 폴더 오류";
inline constexpr std::string_view kUnsettled =
    "이 주문의 지급 결과가 미확인입니다. 재전달 금지: 거래 기록 확인이 필요합니다.";
inline constexpr std::string_view kPaymentDiffers = "확정 결제 출력이 주문과 다릅니다.";
inline constexpr std::string_view kTxMismatch = "결제 거래 불일치";
inline constexpr std::string_view kNoInputs = "결제 입력 증빙 없음";
inline constexpr std::string_view kBadInput = "결제 입력 오류";
inline constexpr std::string_view kInputOutputMissing = "결제 입력 출력 없음";
inline constexpr std::string_view kPayerDiffers = "결제 증빙과 수취 주소가 다릅니다.";
inline constexpr std::string_view kClientError = "완료 기록 연결 오류";
inline constexpr std::string_view kListError = "주문 목록 오류";
inline constexpr std::string_view kListUnreachable = "웹 주문 목록을 받지 못했습니다";

// One web order as the maker's service lists it. Equal only when all eight
// fields are: texts byte for byte, numbers exactly.
struct Order {
  std::string id;
  std::string asset;
  double qty = 0;
  std::string to;          // the buyer's address that receives the asset
  std::string order_addr;  // our address the buyer paid
  double paid_rvn = 0;
  std::string payment_txid;
  std::uint32_t payment_vout = 0;

  bool operator==(const Order&) const = default;
};

// From an object with exactly the eight keys, or an array of the eight values
// in field order; anything else is refused (the reason only, in English, for
// the command layer).
Result<Order> order_from_json(const Json& value);
Json to_json(const Order& order);
// For the command layer's typed arguments; throws on a value order_from_json refuses.
void from_json(const Json& value, Order& order);

// The state file of one web order.
struct Record {
  Order order;
  std::string state;  // kPrepared, kCompletionPending or kCompleted
  std::optional<std::string> txid;
};

struct Bound {
  Record record;
  bool fresh = false;  // the record was created by this bind
};

// The web-order folder in the data folder.
std::filesystem::path folder();

// The record file of an order id: SHA-256 of the id in lower-case hex, ".json".
std::filesystem::path path(const std::filesystem::path& folder, std::string_view id);

// The stored record, none when its file does not exist.
Result<std::optional<Record>> load(const std::filesystem::path& folder, std::string_view id);

// Writes the record compactly and crash-safe.
Result<void> save(const std::filesystem::path& folder, const Record& record);

// Checks the order's fields, ties its payment output to its id and, for a new
// order, writes the record "prepared". A stored record answers itself when its
// order is equal.
Result<Bound> bind(const std::filesystem::path& folder, const Order& order);

// A record without a transaction whose payment the journal shows paid takes
// that transaction and "completion_pending", and is saved.
Result<void> recover(const std::filesystem::path& folder, const std::filesystem::path& journal, Record& record);

// The sale journal's request id and intent of an order's delivery.
std::string payout_id(const Order& order);
Result<std::string> payout_intent(const Order& order);

// Checks on our node that the order's payment is confirmed, pays exactly
// `paid_rvn` to `order_addr` at `payment_vout`, and was paid only from the
// single pay-to-public-key-hash address `to`.
rt::Task<Result<void>> verify_recipient(Order order);

// Held for the whole of one delivery and of one report run.
extern rt::Semaphore GATE;

// Delivers one web order at most once; answers the delivering transaction id
// (the earlier one when the order was delivered before).
rt::Task<Result<std::string>> deliver(Order order, std::optional<std::string> passphrase);

// Reports every delivered, unacknowledged record to the maker's service:
// {"pending", "completed", "damaged"}. An empty token stands for the delivery
// key kept in the keyring (the desk page never holds it).
rt::Task<Result<Json>> retry_remote_completions(std::string token);

// The web orders waiting for this shop, with the kept delivery key: first a
// report run, then the maker's list. The page draws its box from the answer:
//   {"key": false, "rejected": bool, "note"}   no key kept, or the service
//       refused it (401: the key is then removed from the keyring);
//   {"key": true, "status", "ok": false, "error": text or null}  the service
//       answered without success;
//   {"key": true, "status", "ok": true, "items", "pending", "damaged"}.
// A failed report run or a list request that got no answer is the error.
rt::Task<Result<Json>> list_web_orders();

// The maker's service base address: the build setting, or SABLEWICK_MAKER_URL.
std::string service_base();

// The wait for one answer of the maker's service, a report or the list (15 s).
// Tests shorten it.
void set_report_timeout_for_tests(std::chrono::milliseconds timeout);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace remote_sales
