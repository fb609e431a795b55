// The developer-fee ledger ("devfee.json" in the app folder): what the shop
// owes the maker and has paid so far. Paid orders and deliveries accrue their
// fee here, an owner's refund gives part of it back, and the payer (devfee_pay)
// books what it sent. Amounts are RVN rounded to 8 decimals.
//
// The ledger is money: its writers never replace a file they cannot read. A
// missing file is the fresh ledger; a damaged one stops every writer until the
// owner has looked at it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace devfee {

// Held for every read-modify-write of the ledger, so two accruals never lose
// one another's row.
extern std::mutex LEDGER_LOCK;

// Refusals of the strict reader.
inline constexpr std::string_view kLedgerUnreadable = "개발비 장부를 확인할 수 없습니다.";
inline constexpr std::string_view kLedgerDamaged = "개발비 장부가 손상되었습니다. 정산을 보류합니다.";
inline constexpr std::string_view kLedgerFormat = "개발비 장부 형식 오류";
// Printed to standard error when an accrual cannot be saved.
inline constexpr std::string_view kAccrualNotSaved = "개발비 적립 저장 실패 — 장부 확인 필요";

// The ledger as stored, or a refusal: kLedgerUnreadable when the file cannot
// be read (a missing one included), kLedgerDamaged when it is not JSON.
Result<Json> read_checked();

// Writes the ledger, indented, crash-safe.
Result<void> write(const Json& ledger);

// One read-modify-write of the ledger under LEDGER_LOCK: `change` gets the
// stored ledger (the fresh one when the file does not exist yet) and answers
// whether to write it. A file that cannot be read or parsed, or that is not a
// JSON object, is never handed over nor replaced: its refusal is the answer.
// Blocks; call it from the blocking pool.
Result<bool> update(const std::function<bool(Json&)>& change);

// The maker's receiving address (a build setting).
std::string fee_address();
// Points fee_address at another address, or back at the build setting. Tests only.
void use_fee_address_for_tests(std::optional<std::string> address);

// Trimmed: 26 to 42 bytes, starting "R", Base58 letters and digits only. The
// checksum is not verified.
bool looks_like_address(std::string_view text);

// Unix seconds now, 0 before 1970.
std::uint64_t now();

// x rounded half away from zero to 8 decimals.
double round8(double x);

// The status of the desk's fee box: {owed, sent_total (both rounded), count
// (history rows), rate 0.01, address, ready (the address passes
// looks_like_address), last_sent (the newest payment row {sent, txid, at}, or
// null)}. Never fails.
Json fee_owed();

// After an owner's refund of `refunded_rvn`: takes 1 % of it off the fee owed,
// never below 0, with a refund row; answers what was taken off (0 when
// nothing was, the ledger unreadable included).
double refund_credit(double refunded_rvn);

// 1 when an output of the decoded transaction's `vout` pays `address` at least
// `fee` (within 0.00000001), else 0.
int tx_pays_us(const Json& vout, const std::string& address, double fee);

// Whether the payment transaction already carries the fee to the fee address:
// 1 it does, 0 it does not, 2 the node cannot show it.
rt::Task<int> fee_in_tx(std::string txid, double fee);

// Records the fee of one paid order, once per order key: owed rises and an
// accrual row (with the RVN price in US dollars, asked before the ledger lock)
// joins the history, which keeps its newest 5 000 rows. A ledger that exists
// but cannot be read is left alone; failures are printed, never answered.
rt::Task<void> accrue(std::string order_key, double fee);

// The ledger half of accrue, the rate already asked: true when the row was
// written, false when the order was charged before, or the refusal. Blocks.
Result<bool> record_accrual(const std::string& order_key, double fee, const Json& usd_per_rvn,
                            const std::string& price_src);

// The ledger object. Never fails: a missing, unreadable, non-UTF-8 or
// unparsable file reads as the fresh ledger {owed: 0.0, sent_total: 0.0,
// history: []}; any other JSON value is answered as it is.
Json read();

// What the summary says while nothing was collected in a build that carries
// no fee address: there is no path to break, so a zero is no fault.
inline constexpr std::string_view kNoFeeAddress =
    "이 프로그램에는 개발비를 받을 주소가 들어 있지 않아 개발비를 걷지 않습니다. 0 인 것이 정상이고, 고칠 것은 "
    "없습니다.";

// {owed, sent_total, count, last_at, why}: the amounts as stored, the number
// of history rows, the "at" of the last row (or null) and a sentence on
// whether the fee is being collected (kNoFeeAddress in a build without a fee
// address where nothing was). Never fails.
Json snapshot();

}  // namespace devfee
