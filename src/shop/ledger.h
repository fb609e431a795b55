// The shop's open orders and its sales ledger.
//
// An order priced for a customer waits in "pending.json" in the app folder,
// keyed by its payment address, until its payment is seen; settlement then
// turns it into one sale row of the month's ledger file ("ledger/YYYY-MM.jsonl",
// one compact JSON object per line, month of the row's `at` in UTC). Refunds
// add rows with negative amounts. Reports and the CSV export read the rows of a
// range of local dates.
//
// What this module promises:
// - every change of "pending.json" runs under SETTLE_LOCK, and the file is
//   replaced whole (temporary sibling, flush, rename), so readers without the
//   lock see the old or the new file;
// - an open order gives exactly one sale row: the row is appended before the
//   order leaves "pending.json", and a settlement that finds the order still
//   open looks for a row of it first, so a failure or a crash between the two
//   steps neither loses the sale nor writes it twice;
// - month files are only ever appended to; a line torn by a crash (even
//   inside a character) stays an unreadable line of its own: it never
//   swallows the next row nor hides the other rows of its month;
// - the rows of a range are parsed once: what was read of a month file is
//   kept for the next range, which reads only the bytes appended since (a
//   file replaced, shortened or edited is read afresh), and answers as a
//   first read of the same bytes would;
// - the CSV export replaces its file whole, never leaving half a file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}
namespace file_ops {
class Ops;
}

namespace ledger {

// Held by every change of "pending.json" (opening and settling orders) and by
// settlement's append of the sale row. A holder that fails releases it.
extern std::mutex SETTLE_LOCK;

// The shop name every row carries: "shop.json"'s `name` trimmed, or "본점"
// when there is none, it is not a string or it is blank.
std::string shop_name();

// ---------------------------------------------------------------------------
// Open orders.

// The refusal when "pending.json" holds JSON that is not an object.
inline constexpr std::string_view kPendingDamaged = "pending.json 이 손상되었습니다";

// Records the order priced by `quote` under its payment address (replacing an
// open order of the same address in place) and drops entries quoted more than
// a day before `quoted_at`. A file that no longer parses is moved aside as
// "pending.json.damaged-<unix seconds>" first, so the new order does not
// overwrite what it held.
Result<void> open_order(const std::string& address, const Json& items, const Json& quote,
                        std::int64_t quoted_at, const std::optional<std::string>& table);

// Takes the open order of `address` out of "pending.json" unsettled, for an
// order refused after it was opened. Nothing to do when it is not there;
// fails with the system's description when the file cannot be replaced.
Result<void> drop_order(const std::string& address);

// "pending.json" as stored; an empty object when it is missing, unreadable or
// not JSON.
Json pending_load();

// Replaces "pending.json" with `doc`, pretty-printed, under SETTLE_LOCK (so
// never call it while holding the lock). Fails with the system's
// description of the failure, leaving the old file.
Result<void> pending_save(const Json& doc);

// Payment address → open order; empty when the file is not an object.
std::map<std::string, Json> pending_index();

// {count, orders}: the open orders in file order, each with its `shop` trimmed
// (or "본점").
Json ledger_pending();

// ---------------------------------------------------------------------------
// The sales ledger.

// The month file name of a time: "2025-03.jsonl" (the UTC month; at least four
// year digits).
std::string month_file(std::int64_t at);

// The local date number (YYYYMMDD) of a Unix time, days floored.
std::int64_t date_of(std::int64_t unix_seconds);

// Appends one row to the month file of its `at` (0 when missing).
Result<void> append(const Json& row);

// Settles the open order of `address`: its sale row is appended and the order
// leaves "pending.json". Answers the order's sale row, or nothing when there
// was no open order or a step failed (the order then stays open, and a later
// settlement finishes the job without a second row). A `ticket` above 0 (the
// day's number the order book gave the paid order) is kept in the row as
// "ticket".
std::optional<Json> settle(const std::string& address, const std::string& txid, std::int64_t at,
                           std::int64_t confirmations, std::uint32_t ticket = 0);

// Settles the sale of a one-time payment address (an offer's claim) paid at
// `paid_at`: as settle does while its open order is there, and otherwise,
// since an open order is dropped a day after a newer order is quoted, with
// the sale row of `items` and `quote` (as open_order takes them, quoted at
// `paid_at`) unless a sale row of the address was written since the payment.
// Answers the row written, or nothing (already settled, or a step failed).
std::optional<Json> settle_once(const std::string& address, const Json& items, const Json& quote,
                                std::int64_t paid_at, const std::string& txid, std::int64_t at,
                                std::int64_t confirmations);

// Appends a refund row; `amount` and `rvn` are passed positive and stored negated.
Result<void> record_refund(const std::string& address, const std::string& currency, const std::string& reason,
                           double amount, double rvn, double rate, const std::string& txid, std::int64_t at);

// The rows whose local date (`at` plus `offset_min` minutes) lies in
// [from, to], of one shop when given, plus every unparsable line of the month
// files read as {"kind": "unreadable"}; sorted by `at`, unreadable rows first.
std::vector<Json> read_rows(std::int64_t from, std::int64_t to, std::int64_t offset_min,
                            const std::optional<std::string>& shop);

// The first sale row of `address` in `rows`.
std::optional<Json> settled_order(const std::vector<Json>& rows, std::string_view address);

// Whether a sale of `address` lies within two days (UTC dates) of `at`.
bool was_sold_near(const std::string& address, std::int64_t at);

// Address → its latest sale row of the last 14 days.
std::map<std::string, Json> recent_sold_index(std::int64_t now);

// What the sweep asks the node: a payment address's incoming payments.
using PaymentsFn = std::function<rt::Task<Result<Json>>(std::string, std::uint32_t)>;

// Asks about the first five open orders, one after another, and settles the
// paid ones: {settled, waiting, left}. `payments` defaults to the wallet's.
rt::Task<Json> ledger_sweep(std::uint32_t min_conf, PaymentsFn payments = nullptr);

// ---------------------------------------------------------------------------
// Reports.

inline constexpr std::string_view kTaxNote =
    "가게가 받은 총액입니다. 부가세 구분·과세 여부는 가게 사업자 유형에 따라 다르므로 세무 담당자와 "
    "확인하세요.";
inline constexpr std::string_view kExportFailed = "파일을 쓰지 못했습니다: ";
inline constexpr std::string_view kOpenFolderFailed = "폴더를 열지 못했습니다: ";

// Counts, totals, totals by item and by day over the rows of a range.
Json ledger_range(std::int64_t from, std::int64_t to, std::int64_t offset_min,
                  const std::optional<std::string>& shop);

// The rows of a range as CSV text (byte-order mark, fourteen Korean columns).
std::string ledger_csv(std::int64_t from, std::int64_t to, std::int64_t offset_min);

// Writes the CSV into this desktop's download folder (paths::download_dir),
// or the app folder when it has none: {path, where}.
Result<Json> ledger_export(std::int64_t from, std::int64_t to, std::int64_t offset_min);

// Opens the folder the export writes into with the desktop's file opener
// (SABLEWICK_FILE_OPENER, default /usr/bin/xdg-open), off the calling thread;
// kOpenFolderFailed and why.
rt::Task<Result<void>> ledger_open_folder();

// A number in plain decimal: the shortest digits that read back to the same
// double, never an exponent (12.5, -15000, 0.0000001).
std::string plain_number(double value);

// The file calls of the ledger's writes from now on; nullptr restores the
// system's. Answers the ones in force before. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// Registers ledger_pending, ledger_range, ledger_csv, ledger_export, ledger_open_folder
// and ledger_sweep.
void register_commands(lib::Table& table);

}  // namespace ledger
