/*
 * Turns answers of the node, the creation history and the sales ledger into the small JSON views a
 * phone gets, and carries out its payments. The RealBackend methods fetch and pass on failures,
 * while the free functions shape the data without any I/O. Missing or mistyped fields mostly
 * become zero or null instead of failing a view. For payments, the text of the error carries the
 * verdict: its prefix tells the desk to wait for an unlock or never to retry.
 */
#include "pairing/backend.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "assets/create_history.h"
#include "common/civil.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "shop/ledger.h"
#include "wallet/send.h"

namespace pairing::net {
namespace {

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// A whole JSON number within the signed 64-bit range, else none.
std::optional<std::int64_t> whole_i64(const Json& value) {
  // Must come before the signed test, which is also true for unsigned values and would let 2^63
  // through as a negative number.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // 12.0 is as whole as 12; 2^63 and above do not fit.
    const double d = value.get<double>();
    // The upper bound is strict because the largest int64 has no exact double and rounds up to
    // 2^63; casting that would be undefined behaviour.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// A missing member and an explicit null look alike to callers, so one type check covers both.
Json member_or_null(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? Json(nullptr) : *found;
}

Json range_summary(const Json& range) {
  Json out = Json::object();
  out["rvn"] = range.is_object() ? number_or_zero(member_or_null(range, "total_rvn")) : 0.0;
  const auto count = range.is_object() ? whole_i64(member_or_null(range, "sales")) : std::nullopt;
  out["count"] = count.value_or(0);
  return out;
}

// Failures of the send that may have paid although no transaction is on
// record: the payout stays open and the desk must never try again.
bool may_have_paid(const std::string& error) {
  // The first two markers count only as prefixes; the advice may stand anywhere in the text.
  return error.starts_with(vezav::kSentUnknown) || error.starts_with(sends::kSentNotRecorded) ||
         error.find(sends::kUnknownAdvice) != std::string::npos;
}

}  // namespace

// A failed asset query gives an empty list, so the balance is still shown.
Json wallet_view(const Json& balance, const Result<Json>& assets) {
  Json list = Json::array();
  if (assets && assets->is_object()) {
    for (const auto& [name, amount] : assets->items()) {
      // An ownership token ends in "!": "GOLD" is listed, "GOLD!" is not.
      if (!name.empty() && name.back() == '!') continue;
      Json entry = Json::object();
      entry["name"] = name;
      entry["amount"] = number_or_zero(amount);
      list.push_back(std::move(entry));
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  Json out = Json::object();
  out["balance_rvn"] = number_or_zero(balance);
  out["assets"] = std::move(list);
  return out;
}

// Keeps the order of the history; nothing is sorted here.
std::vector<Json> cert_view(const Json& history) {
  std::vector<Json> out;
  if (!history.is_array()) return out;
  for (const Json& entry : history) {
    if (!entry.is_object()) continue;
    const auto kind = entry.find("kind");
    if (kind == entry.end() || *kind != "certificate") continue;
    Json cert = Json::object();
    cert["id"] = member_or_null(entry, "id");
    cert["name"] = member_or_null(entry, "title");
    const auto done = whole_i64(member_or_null(entry, "done_at"));
    std::int64_t date = 0;
    // Seconds become milliseconds: 1700000000 gives 1700000000000. A missing, fractional or
    // overflowing time gives 0.
    if (done && __builtin_mul_overflow(*done, std::int64_t{1000}, &date)) date = 0;
    cert["date"] = date;
    cert["count"] = member_or_null(entry, "count");
    out.push_back(std::move(cert));
  }
  return out;
}

Json sales_view(const Json& today, const Json& month) {
  Json out = Json::object();
  out["today"] = range_summary(today);
  out["month"] = range_summary(month);
  return out;
}

std::int64_t local_date(std::int64_t now_ms, std::int64_t tz_offset_min) {
  // Shifts to local time before cutting into days: 1704063600000 ms is 23:00 UTC on 31 December
  // 2023, and an offset of 540 minutes makes it 20240101. The floor keeps moments before 1970 on
  // the right day.
  const civil::Wide seconds = civil::Wide(now_ms / 1000) + civil::Wide(tz_offset_min) * 60;
  const auto date = civil::civil_from_days(civil::floor_div(seconds, 86'400));
  return civil::pack(date).value_or(0);
}

bool locked_for_us(const Json& lock_state, int unlock_holders) {
  // A missing or non-boolean "unlocked" counts as locked.
  if (!lock_state.is_object() || member_or_null(lock_state, "unlocked") != true) return true;
  // Without a positive "unlocked_until" the holders do not matter, and the wallet counts as open.
  const auto until = whole_i64(member_or_null(lock_state, "unlocked_until"));
  // The journaled send opens an encrypted wallet only with a pass phrase of
  // its own while another operation holds it, and a phone gives none.
  return until && *until > 0 && unlock_holders > 0;
}

rt::Task<Result<Json>> RealBackend::wallet() {
  auto balance = co_await vezav::call_rpc("getbalance", Json::array());
  if (!balance) co_return fail(std::move(balance.error()));
  // Passed on unchecked, since wallet_view copes with a failure.
  auto assets = co_await vezav::call_rpc("listmyassets", Json::array());
  co_return wallet_view(*balance, assets);
}

Result<std::vector<Json>> RealBackend::certs() {
  auto history = create_history::create_history_list();
  if (!history) return fail(std::move(history.error()));
  return cert_view(*history);
}

Result<Json> RealBackend::sales(std::int64_t now_ms, std::int64_t tz_offset_min) {
  const std::int64_t today = local_date(now_ms, tz_offset_min);
  // First day of the month: 20240315 / 100 * 100 + 1 = 20240301.
  const std::int64_t first = today / 100 * 100 + 1;
  const Json day = ledger::ledger_range(today, today, tz_offset_min, std::nullopt);
  const Json month = ledger::ledger_range(first, today, tz_offset_min, std::nullopt);
  return sales_view(day, month);
}

rt::Task<Result<bool>> RealBackend::wallet_locked() {
  auto state = co_await vezav::wallet_lock_state();
  if (!state) co_return fail(std::move(state.error()));
  // The holders are counted after the node has answered, so an operation that began during the
  // wait is included.
  co_return locked_for_us(*state, sends::unlock_holders());
}

rt::Task<Result<std::string>> RealBackend::send_rvn(std::string to, double amount_rvn, std::string journal_id) {
  // Tested before the journaled send is started, so this refusal leaves no payment under the id.
  if (app_lock::is_locked()) co_return fail(std::string(kAppLocked));
  // journal_id is not moved here because send_ack needs it after the send.
  auto job = sends::send_rvn(std::move(to), amount_rvn, std::string(kPhoneComment), std::nullopt, journal_id);
  auto sent = co_await std::move(job);
  if (!sent) {
    std::string error = std::move(sent.error());
    // Matches the whole text, not a prefix; the added marker makes the desk wait for an unlock.
    if (error == sends::kLocked) co_return fail(std::string(desk::kSendLocked) + error);
    // An error that already starts with kSentUnknown goes on unchanged, so the prefix is not
    // doubled.
    if (may_have_paid(error) && !error.starts_with(vezav::kSentUnknown))
      co_return fail(std::string(vezav::kSentUnknown) + error);
    co_return fail(std::move(error));
  }
  // The send reported success but gave no usable id, so the money may have left: this is an
  // unknown outcome, not a plain failure.
  if (!sent->is_string() || sent->get_ref<const std::string&>().empty())
    co_return fail(std::string(vezav::kSentUnknown) + "sendtoaddress did not return a txid");
  std::string txid = sent->get<std::string>();
  // The node gave a transaction: the money has left, whatever the
  // acknowledgement does; the journal keeps its record until one succeeds,
  // and a repeat of this id answers the same transaction.
  if (auto acked = sends::send_ack(journal_id); !acked)
    std::cerr << "[pairing] payment " << txid << " sent; acknowledgement failed: " << acked.error() << "\n";
  co_return txid;
}

}  // namespace pairing::net
