/*
 * Keeps the fee ledger, a JSON object with a running debt, a total paid and a history of rows.
 * Changes go through update, which locks, reads strictly, lets a callback edit the object and
 * writes it back only if the callback agrees; record_accrual raises the debt this way and
 * refund_credit lowers it. The reports fee_owed and snapshot use the lenient read, which turns a
 * failure into an empty ledger, so its result must not be written back. Separately, fee_in_tx
 * fetches a transaction from the node and tx_pays_us looks for the fee among its outputs.
 */
#include "shop/devfee.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shop/price.h"
#include "shop/shop_fee.h"
#include "wallet/payout_guard.h"

namespace devfee {

std::mutex LEDGER_LOCK;

namespace {

constexpr std::size_t kHistoryRows = 5'000;
// Used for refunds and shown by fee_owed; accrue receives a fee already worked out by its caller.
constexpr double kFeeRate = 0.01;

std::mutex g_address_mutex;
std::optional<std::string> g_address_for_tests;

Json fresh() {
  Json ledger = Json::object();
  ledger["owed"] = 0.0;
  ledger["sent_total"] = 0.0;
  ledger["history"] = Json::array();
  return ledger;
}

// An amount as the ledger holds it; anything but a number counts as 0.
Json amount(const Json& ledger, const char* key) {
  if (ledger.is_object()) {
    // The stored JSON number is passed on unchanged, so snapshot shows it unrounded; callers that
    // calculate convert it to double first.
    if (auto it = ledger.find(key); it != ledger.end() && it->is_number()) return *it;
  }
  return 0.0;
}

// The newest payment row, or null.
Json last_sent(const Json& ledger) {
  if (!ledger.is_object()) return nullptr;
  const auto history = ledger.find("history");
  if (history == ledger.end() || !history->is_array()) return nullptr;
  // Walks back from the newest row. Payment rows carry "sent" and "txid", while accrual and refund
  // rows carry "order" and "rvn", so a history ending in payment, accrual, refund yields that
  // payment.
  for (auto row = history->rbegin(); row != history->rend(); ++row) {
    if (row->is_object() && row->contains("sent") && row->contains("txid")) return *row;
  }
  return nullptr;
}

// The ledger a writer may change: the stored object, or the fresh ledger when
// there is no file yet. Anything else is refused.
Result<Json> read_for_writing() {
  auto bytes = atomic_file::read(paths::app_file("devfee.json"));
  if (!bytes) {
    // Only a file that does not exist may start from zero. Treating a permission or disk error the
    // same way would let the next write erase the recorded debt.
    if (bytes.error() == std::errc::no_such_file_or_directory) return fresh();
    return fail(std::string(kLedgerUnreadable));
  }
  Json ledger = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse gives a discarded value. Valid JSON such as an array is
  // refused as well, because the callbacks look up and assign members by name.
  if (ledger.is_discarded() || !ledger.is_object()) return fail(std::string(kLedgerDamaged));
  return ledger;
}

}  // namespace

double round8(double x) {
  // For example, 0.123456789 becomes 12345678.9, rounds to 12345679 and comes back as 0.12345679.
  return std::round(x * 100'000'000.0) / 100'000'000.0;
}

std::uint64_t now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string fee_address() {
  std::lock_guard hold(g_address_mutex);
  return g_address_for_tests ? *g_address_for_tests : shop::fee_config().address;
}

void use_fee_address_for_tests(std::optional<std::string> address) {
  std::lock_guard hold(g_address_mutex);
  g_address_for_tests = std::move(address);
}

bool looks_like_address(std::string_view text) {
  const std::string_view t = text::trim(text);
  // The length is tested first, so front() is never called on an empty text.
  if (t.size() < 26 || t.size() > 42 || t.front() != 'R') return false;
  for (const char c : t) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum || c == '0' || c == 'O' || c == 'I' || c == 'l') return false;
  }
  return true;
}

// Answers true when the ledger was written, false when `change` declined, and an error when
// reading or writing failed. `change` runs with LEDGER_LOCK held, and std::mutex is not recursive,
// so it must not call update or anything that does.
Result<bool> update(const std::function<bool(Json&)>& change) {
  std::lock_guard hold(LEDGER_LOCK);
  auto ledger = read_for_writing();
  if (!ledger) return fail(std::move(ledger.error()));
  // Edits made before a false answer are dropped with this local copy; the file stays as it was.
  if (!change(*ledger)) return false;
  if (auto written = write(*ledger); !written) return fail(std::move(written.error()));
  return true;
}

Json fee_owed() {
  const Json ledger = read();
  const Json* history = nullptr;
  if (ledger.is_object()) {
    if (auto it = ledger.find("history"); it != ledger.end() && it->is_array()) history = &*it;
  }
  const std::string address = fee_address();
  Json out = Json::object();
  out["owed"] = round8(amount(ledger, "owed").get<double>());
  out["sent_total"] = round8(amount(ledger, "sent_total").get<double>());
  out["count"] = history != nullptr ? history->size() : 0;
  out["rate"] = kFeeRate;
  out["address"] = address;
  out["ready"] = looks_like_address(address);
  out["last_sent"] = last_sent(ledger);
  return out;
}

double refund_credit(double refunded_rvn) {
  // Stops NaN, infinities, zero and negative refunds before the ledger is locked or read.
  if (!std::isfinite(refunded_rvn) || refunded_rvn <= 0) return 0;
  double cut = 0;
  auto done = update([&](Json& ledger) {
    const auto owed_it = ledger.find("owed");
    if (owed_it == ledger.end() || !owed_it->is_number()) return false;
    const double owed = owed_it->get<double>();
    if (!(owed > 0)) return false;
    // A refund of 250 RVN takes off 2.5. If only 1.2 is owed, the cut is 1.2 and the debt ends at
    // 0, never below.
    cut = round8(std::min(refunded_rvn * kFeeRate, owed));
    ledger["owed"] = round8(owed - cut);
    if (auto history = ledger.find("history"); history != ledger.end() && history->is_array()) {
      Json row = Json::object();
      row["order"] = "refund";
      // Negative, so the row reads as the opposite of an accrual.
      row["rvn"] = -cut;
      row["at"] = now();
      history->push_back(std::move(row));
    }
    return true;
  });
  // cut is set before the file is written, so it counts only if update reports success; a failed
  // write answers 0.
  return done && *done ? cut : 0;
}

Json read() {
  // The JSON parser refuses text that is not UTF-8, so that case reads as fresh too.
  auto stored = atomic_file::read_json(paths::app_file("devfee.json"));
  return stored ? std::move(*stored) : fresh();
}

Json snapshot() {
  const Json ledger = read();
  const Json* history = nullptr;
  if (ledger.is_object()) {
    if (auto it = ledger.find("history"); it != ledger.end() && it->is_array()) history = &*it;
  }
  const std::size_t count = history != nullptr ? history->size() : 0;
  Json last_at = nullptr;
  if (count > 0) {
    // The last row may be an accrual, a refund or a payment; its "at" is copied whatever its type.
    const Json& last = history->back();
    if (last.is_object()) {
      if (auto at = last.find("at"); at != last.end()) last_at = *at;
    }
  }
  Json out = Json::object();
  out["owed"] = amount(ledger, "owed");
  out["sent_total"] = amount(ledger, "sent_total");
  out["count"] = count;
  out["last_at"] = std::move(last_at);
  // A build without a fee address collects nothing however much is sold, so
  // the rule that a zero after sales means a broken path would mislead there.
  if (count > 0)
    out["why"] = "걷히고 있습니다.";
  else if (!looks_like_address(fee_address()))
    out["why"] = std::string(kNoFeeAddress);
  else
    out["why"] = "아직 한 번도 안 걷혔습니다. 판 것이 없으면 정상이고, 팔았는데도 0 이면 걷는 길이 끊어진 것입니다.";
  return out;
}

// Stricter than read_for_writing about a missing file, which is an error here, but looser about
// shape: a JSON value that is not an object is returned, so the caller must check.
Result<Json> read_checked() {
  auto bytes = atomic_file::read(paths::app_file("devfee.json"));
  if (!bytes) return fail(std::string(kLedgerUnreadable));
  Json ledger = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (ledger.is_discarded()) return fail(std::string(kLedgerDamaged));
  return ledger;
}

Result<void> write(const Json& ledger) {
  std::string text;
  // dump throws on a string that is not valid UTF-8. Serialising everything first turns that into
  // a refusal before the stored file is touched.
  try {
    text = ledger.dump(2);
  } catch (const nlohmann::json::exception&) {
    return fail(std::string(kLedgerFormat));
  }
  return payout_guard::atomic_write(paths::app_file("devfee.json"), text);
}

// Each output is judged alone, so two outputs of 0.5 do not add up to a fee of 1. Malformed
// outputs are passed over rather than ending the search.
int tx_pays_us(const Json& vout, const std::string& address, double fee) {
  if (!vout.is_array()) return 0;
  for (const Json& out : vout) {
    if (!out.is_object()) continue;
    const auto value_it = out.find("value");
    const double value = value_it != out.end() && value_it->is_number() ? value_it->get<double>() : 0.0;
    // The margin absorbs floating-point error: a fee of 1.5 accepts an output of 1.499999995 but
    // not one of 1.4999. A value that is missing or not a number counts as 0.
    if (fee > value + 0.00000001) continue;
    const auto script = out.find("scriptPubKey");
    if (script == out.end() || !script->is_object()) continue;
    const auto addresses = script->find("addresses");
    if (addresses == script->end() || !addresses->is_array()) continue;
    for (const Json& a : *addresses)
      if (a.is_string() && a.get<std::string>() == address) return 1;
  }
  return 0;
}

rt::Task<int> fee_in_tx(std::string txid, double fee) {
  // 2 means unknown and is kept apart from 0, so a blank id, a failed call or an answer without
  // outputs is not mistaken for an unpaid fee.
  if (text::is_blank(txid)) co_return 2;
  // Built step by step: GCC 12 cannot build a braced list inside a coroutine.
  Json params = Json::array();
  params.push_back(txid);
  // Asks the node for the decoded transaction as JSON instead of its raw hex.
  params.push_back(1);
  auto tx = co_await vezav::call_rpc("getrawtransaction", std::move(params));
  if (!tx || !tx->is_object()) co_return 2;
  const auto vout = tx->find("vout");
  if (vout == tx->end() || !vout->is_array()) co_return 2;
  co_return tx_pays_us(*vout, fee_address(), fee);
}

rt::Task<void> accrue(std::string order_key, double fee) {
  if (!std::isfinite(fee) || fee <= 0) co_return;
  // Stays null when no price is available. The fee is recorded all the same, and price_src then
  // holds the reason instead of the source names.
  Json usd_per_rvn = nullptr;
  std::string price_src;
  if (auto rate = co_await price::rvn_rate("USD")) {
    if (const auto r = rate->find("rate"); r != rate->end() && r->is_number()) usd_per_rvn = *r;
    if (const auto sources = rate->find("sources"); sources != rate->end() && sources->is_array()) {
      for (const Json& source : *sources) {
        if (!source.is_string()) continue;
        if (!price_src.empty()) price_src += "·";
        price_src += source.get<std::string>();
      }
    }
  } else {
    price_src = "못 얻음: " + rate.error();
  }

  // update blocks on a mutex and on file work, so this runs on the blocking pool. The captured
  // references stay valid because this frame waits for the job.
  auto job = [&] { return record_accrual(order_key, fee, usd_per_rvn, price_src); };
  if (auto done = co_await rt::blocking(std::move(job)); !done) {
    std::fprintf(stderr, "%s\n", std::string(kAccrualNotSaved).c_str());
  }
}

Result<bool> record_accrual(const std::string& order_key, double fee, const Json& usd_per_rvn,
                            const std::string& price_src) {
  return update([&](Json& ledger) {
    const auto history_it = ledger.find("history");
    Json* history = history_it != ledger.end() && history_it->is_array() ? &*history_it : nullptr;
    if (history != nullptr) {
      for (const Json& row : *history) {
        if (!row.is_object()) continue;
        const auto order = row.find("order");
        // The order is already in the history, so update writes nothing and the debt does not rise
        // twice.
        if (order != row.end() && order->is_string() && order->get_ref<const std::string&>() == order_key)
          return false;
      }
    }
    // Rounding after each addition keeps binary residue from building up: 0.1 + 0.2 is stored as
    // 0.3, not 0.30000000000000004.
    ledger["owed"] = round8(amount(ledger, "owed").get<double>() + fee);
    if (history != nullptr) {
      Json row = Json::object();
      row["order"] = order_key;
      row["rvn"] = round8(fee);
      row["at"] = now();
      row["usd_per_rvn"] = usd_per_rvn;
      row["price_src"] = price_src;
      history->push_back(std::move(row));
      // New rows go to the end, so the oldest are cut from the front. Refunds and payments add
      // rows without trimming, so several may go at once: 5,002 rows plus this one drop 3. The
      // totals are stored separately and do not change.
      if (history->size() > kHistoryRows)
        history->erase(history->begin(),
                       history->begin() + static_cast<std::ptrdiff_t>(history->size() - kHistoryRows));
    }
    return true;
  });
}

}  // namespace devfee
