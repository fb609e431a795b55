#include "shop/refund_staff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/shop.h"

namespace refund {

rt::Semaphore STAFF_GATE(1);

namespace {

constexpr std::int64_t kDay = 86400;

double round8(double value) {
  return std::round(value * 1e8) / 1e8;
}

// A positive finite number from a rate answer's "rate".
std::optional<double> rate_of(const Result<Json>& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto it = answer->find("rate");
  if (it == answer->end() || !it->is_number()) return std::nullopt;
  const double rate = it->get<double>();
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return rate;
}

RateLookup market_rate() {
  return [](std::string currency) { return price::rvn_rate(std::move(currency)); };
}

// The units of the shop currency one US dollar buys, through the RVN rates.
rt::Task<std::optional<double>> per_usd(std::string currency, RateLookup rate) {
  const auto here = rate_of(co_await rate(currency));
  if (!here) co_return std::nullopt;
  if (currency == "USD") co_return 1.0;
  const auto usd = rate_of(co_await rate("USD"));
  if (!usd) co_return std::nullopt;
  co_return *here / *usd;
}

bool id_ok(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::optional<Reservation> reservation_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto number = [&](const char* key) -> std::optional<double> {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  Reservation r;
  const auto id = text("request_id");
  const auto payment = text("payment_txid");
  const auto order = text("order_address");
  const auto to = text("to");
  const auto day = jsonnum::member_i64(entry, "day");
  const auto usd = number("usd");
  const auto amount = number("amount");
  const auto currency = text("currency");
  const auto sats = jsonnum::member_i64(entry, "sats");
  const auto state = text("state");
  const auto rate = number("rate");
  const auto reason = text("reason");
  if (!id || !id_ok(*id) || !payment || !order || !to || !day || !usd || *usd < 0 || !amount || *amount < 0 ||
      !currency || !sats || *sats < 0 || !state || !rate || !reason)
    return std::nullopt;
  if (*state != "reserved" && *state != "dispatching" && *state != "cancelled" && *state != "complete")
    return std::nullopt;
  const auto txid = entry.find("txid");
  if (txid == entry.end() || !(txid->is_null() || txid->is_string())) return std::nullopt;
  r.request_id = *id;
  r.payment_txid = *payment;
  r.order_address = *order;
  r.to = *to;
  r.day = *day;
  r.usd = *usd;
  r.amount = *amount;
  r.currency = *currency;
  r.sats = *sats;
  r.state = *state;
  if (txid->is_string()) r.txid = txid->get<std::string>();
  r.rate = *rate;
  r.reason = *reason;
  return r;
}

bool same_intent(const Reservation& r, const RefundIntent& intent) {
  return r.order_address == intent.order_address && r.to == intent.to && r.amount == intent.amount &&
         r.reason == intent.reason;
}

// What is left of today's limit after `used_usd`, in the shop currency.
double left_of(double used_usd, double day_limit) {
  return std::max((kDayUsd - used_usd) / kDayUsd * day_limit, 0.0);
}

}  // namespace

double round_to_step(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  double step = 1;
  while (step < 10000 && step * 10 <= value / 10) step *= 10;
  return std::max(std::round(value / step), 1.0) * step;
}

rt::Task<Limits> staff_limits_with(std::string currency, RateLookup rate) {
  Limits limits;
  limits.currency = currency;
  auto factor_job = per_usd(currency, rate);
  if (const auto factor = co_await std::move(factor_job)) {
    limits.once = round_to_step(kOnceUsd * *factor);
    limits.day = round_to_step(kDayUsd * *factor);
  } else if (currency == "KRW") {
    limits.once = 30000;
    limits.day = 100000;
  }
  co_return limits;
}

rt::Task<Limits> staff_limits() {
  auto job = staff_limits_with(shop::currency(), market_rate());
  co_return co_await std::move(job);
}

Json intent_json(const RefundIntent& intent) {
  return Json{{"order_address", intent.order_address},
              {"to", intent.to},
              {"amount", intent.amount},
              {"reason", intent.reason}};
}

Json reservation_json(const Reservation& r) {
  return Json{{"request_id", r.request_id},
              {"payment_txid", r.payment_txid},
              {"order_address", r.order_address},
              {"to", r.to},
              {"day", r.day},
              {"usd", r.usd},
              {"amount", r.amount},
              {"currency", r.currency},
              {"sats", r.sats},
              {"state", r.state},
              {"txid", r.txid ? Json(*r.txid) : Json(nullptr)},
              {"rate", r.rate},
              {"reason", r.reason}};
}

Result<FileJournal> FileJournal::load(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return FileJournal{};
  if (ec) return fail(std::string(kJournalUnreadable));
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(std::string(kJournalUnreadable));
  if (size > kJournalMaxBytes) return fail(std::string(kJournalTooLarge));
  const auto bytes = atomic_file::read(path);
  if (!bytes) return fail(std::string(kJournalUnreadable));
  const Json doc = Json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return fail(std::string(kJournalDamaged));
  if (!doc.is_object() || !doc.contains("reservations") || !doc["reservations"].is_array())
    return fail(std::string(kJournalInvalid));
  FileJournal journal;
  for (const Json& entry : doc["reservations"]) {
    auto r = reservation_of(entry);
    if (!r) return fail(std::string(kJournalInvalid));
    journal.reservations.push_back(std::move(*r));
  }
  return journal;
}

Result<void> FileJournal::save(const std::filesystem::path& path) const {
  Json list = Json::array();
  for (const Reservation& r : reservations) list.push_back(reservation_json(r));
  const Json doc{{"reservations", std::move(list)}};
  if (auto made = atomic_file::make_dirs(path.parent_path()); !made) return fail(std::string(kJournalUnsaved));
  if (auto written = atomic_file::write(path, doc.dump(2, ' ', false, Json::error_handler_t::replace));
      !written)
    return fail(std::string(kJournalUnsaved));
  return {};
}

std::filesystem::path journal_path() {
  return paths::app_file(std::string(kJournalFile));
}

Json RefundFailure::body() const {
  if (!request) return Json{{"error", sentence}, {"refund_outcome", "unresolved"}};
  return Json{{"error", sentence},
              {"refund_outcome", "not_sent"},
              {"request_id", request->first},
              {"request", intent_json(request->second)}};
}

rt::Task<std::expected<Json, RefundFailure>> staff_refund_response(RefundIntent intent, std::string request_id,
                                                                   std::optional<std::string> passphrase,
                                                                   std::int64_t now, PayStep pay) {
  auto job = staff_refund_response_with(std::move(intent), std::move(request_id), std::move(passphrase), now,
                                        std::move(pay), market_rate());
  co_return co_await std::move(job);
}

rt::Task<std::expected<Json, RefundFailure>> staff_refund_response_with(RefundIntent intent,
                                                                        std::string request_id,
                                                                        std::optional<std::string> passphrase,
                                                                        std::int64_t now, PayStep pay,
                                                                        RateLookup rate) {
  using Out = std::expected<Json, RefundFailure>;
  auto refuse = [](std::string_view sentence) { return Out(std::unexpect, RefundFailure{std::string(sentence), {}}); };
  auto permit = co_await STAFF_GATE.acquire();

  const std::string currency = shop::currency();
  auto limits_job = staff_limits_with(currency, rate);
  const Limits limits = co_await std::move(limits_job);
  const bool amount_ok = std::isfinite(intent.amount) && intent.amount > 0 && intent.amount <= limits.once;
  if (!amount_ok || !id_ok(request_id) || text::trim(intent.to).empty() || text::trim(intent.order_address).empty())
    co_return refuse(kCheckRequest);

  const auto path = journal_path();
  auto load_job = [path] { return FileJournal::load(path); };
  auto loaded = co_await rt::blocking(std::move(load_job));
  if (!loaded) co_return refuse(loaded.error());
  FileJournal journal = std::move(*loaded);

  const auto mine = std::ranges::find(journal.reservations, request_id, &Reservation::request_id);
  if (mine != journal.reservations.end()) {
    if (!same_intent(*mine, intent)) co_return refuse(kCheckRequest);
    // A request seen before: its outcome decides, nothing is sent twice.
    if (mine->state == "dispatching") co_return refuse(kEarlierUnknown);
    if (mine->state == "complete") {
      const std::int64_t today = now - (now % kDay + kDay) % kDay;
      double used = 0;
      for (const Reservation& r : journal.reservations)
        if (r.day == today && r.state != "cancelled") used += r.usd;
      const double left = left_of(used, limits.day);
      co_return Json{{"result", {{"txid", mine->txid.value_or("")}}},
                     {"amount", mine->amount},
                     {"currency", mine->currency},
                     {"rate", mine->rate},
                     {"symbol", price::symbol_of(mine->currency)},
                     {"rvn", static_cast<double>(mine->sats) / 1e8},
                     {"left", left},
                     {"krw", mine->amount},
                     {"left_krw", left},
                     {"notify_owner", true}};
    }
  }

  // The order's payment: its sale row and the transaction that paid it.
  const std::string address = intent.order_address;
  auto sold_job = [now] { return ledger::recent_sold_index(now); };
  const auto sold = co_await rt::blocking(std::move(sold_job));
  const auto row = sold.find(address);
  if (row == sold.end() || !row->second.contains("txid") || !row->second["txid"].is_string() ||
      row->second["txid"].get<std::string>().empty())
    co_return refuse(kNoPayment);
  const std::string payment_txid = row->second["txid"].get<std::string>();
  const auto tx = co_await vezav::call_rpc("gettransaction", vezav::array_of(payment_txid));
  if (!tx || !tx->is_object()) co_return refuse(kPaymentUnchecked);
  const auto paid_amount = row->second.find("amount");
  if (paid_amount == row->second.end() || !paid_amount->is_number() || !(paid_amount->get<double>() > 0))
    co_return refuse(kNoPaidAmount);
  const auto confirmations = jsonnum::member_i64(*tx, "confirmations");
  const auto row_currency = row->second.find("currency");
  if (!confirmations || *confirmations < 1 || row_currency == row->second.end() || !row_currency->is_string() ||
      row_currency->get<std::string>() != currency)
    co_return refuse(kOnlyConfirmedSameCurrency);

  for (const Reservation& r : journal.reservations)
    if (r.payment_txid == payment_txid && r.state == "dispatching") co_return refuse(kEarlierUnknown);

  const auto rvn_rate = rate_of(co_await rate(currency));
  auto factor_job = per_usd(currency, rate);
  const auto factor = co_await std::move(factor_job);
  if (!rvn_rate || !factor) co_return refuse(kNoRate);
  const double usd = intent.amount / *factor;

  const std::int64_t today = now - (now % kDay + kDay) % kDay;
  double used_usd = 0;
  double refunded = 0;
  for (const Reservation& r : journal.reservations) {
    if (r.request_id == request_id || r.state == "cancelled") continue;
    if (r.day == today) used_usd += r.usd;
    if (r.payment_txid == payment_txid) refunded += r.amount;
  }
  if (!std::isfinite(used_usd) || !std::isfinite(refunded) || !std::isfinite(usd)) co_return refuse(kSumUnchecked);
  if (used_usd + usd > kDayUsd * (1 + 1e-9)) co_return refuse(kOverDaily);
  if (refunded + intent.amount > paid_amount->get<double>() * (1 + 1e-9)) co_return refuse(kOverPayment);

  const double rvn = round8(intent.amount / *rvn_rate);
  Reservation reserved{request_id, payment_txid, address,  intent.to,   today, usd, intent.amount, currency,
                       static_cast<std::int64_t>(std::llround(rvn * 1e8)), "reserved", std::nullopt, *rvn_rate,
                       intent.reason};
  if (reserved.sats <= 0) co_return refuse(kCheckRequest);
  // Named outside the co_await (see rt::blocking); it saves whatever the
  // journal holds when it runs.
  const auto save_job = [&journal, path] { return journal.save(path); };
  std::erase_if(journal.reservations, [&](const Reservation& r) { return r.request_id == request_id; });
  journal.reservations.push_back(reserved);
  if (auto saved = co_await rt::blocking(save_job); !saved)
    co_return refuse(saved.error());
  // From here the send may happen: a crash leaves "dispatching" on disk and
  // the request is never sent again without the owner.
  journal.reservations.back().state = "dispatching";
  if (auto saved = co_await rt::blocking(save_job); !saved)
    co_return refuse(saved.error());

  auto pay_job = pay(PayOrder{request_id, intent.to, rvn, std::move(passphrase)});
  auto sent = co_await std::move(pay_job);
  Reservation& entry = journal.reservations.back();
  if (!sent) {
    if (!sent.error().surely_unsent) co_return refuse(sent.error().sentence);
    entry.state = "cancelled";
    if (auto saved = co_await rt::blocking(save_job); !saved)
      std::fprintf(stderr, "[phone] 취소한 환불을 기록하지 못했습니다: %s\n", saved.error().c_str());
    co_return Out(std::unexpect, RefundFailure{sent.error().sentence, std::pair{request_id, intent}});
  }
  const Json& answer = *sent;
  const std::string txid = answer.is_object() && answer.contains("txid") && answer["txid"].is_string()
                               ? answer["txid"].get<std::string>()
                               : std::string();
  remember_ours(txid);
  entry.state = "complete";
  entry.txid = txid;
  if (auto saved = co_await rt::blocking(save_job); !saved)
    co_return refuse(std::string(kSentNotRecorded) + txid);
  auto row_job = [&] {
    return ledger::record_refund(address, currency, intent.reason, intent.amount, rvn, *rvn_rate, txid, now);
  };
  if (auto row_written = co_await rt::blocking(std::move(row_job)); !row_written)
    std::fprintf(stderr, "[phone] 환불 장부 줄을 쓰지 못했습니다 (%s): %s\n", txid.c_str(),
                 row_written.error().c_str());

  const double left = left_of(used_usd + usd, limits.day);
  co_return Json{{"result", answer},
                 {"amount", intent.amount},
                 {"currency", currency},
                 {"rate", *rvn_rate},
                 {"symbol", price::symbol_of(currency)},
                 {"rvn", rvn},
                 {"left", left},
                 {"krw", intent.amount},
                 {"left_krw", left},
                 {"notify_owner", true}};
}

}  // namespace refund
