#include "shop/vending.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/autodeliver.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "shop/shop_fee.h"
#include "wallet/journal_send.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/sendfee.h"
#include "wallet/wallet.h"

namespace vending {

namespace {

// Below this a sale's fee is not worth a ledger row.
constexpr double kMinFeeRvn = 0.01;

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

// The one-confirmation total at the order address: a number of any kind,
// anything else counts as nothing received.
double received_total(const Json& answer) {
  return answer.is_number() ? answer.get<double>() : 0.0;
}

// Whether the wallet's view of the payment shows the named output: an RVN
// receipt at the order address, at that index, of exactly the paid amount,
// with at least one confirmation.
bool output_matches(const Json& tx, const std::string& order_addr, std::uint32_t vout, double paid) {
  if (!tx.is_object()) return false;
  const std::int64_t confirmations = jsonnum::member_i64(tx, "confirmations").value_or(0);
  const auto details = tx.find("details");
  if (details == tx.end() || !details->is_array() || details->empty()) return false;
  for (const Json& d : *details) {
    if (!d.is_object()) continue;
    const auto category = d.find("category");
    if (category == d.end() || *category != "receive") continue;
    const auto address = d.find("address");
    if (address == d.end() || !address->is_string() || address->get_ref<const std::string&>() != order_addr)
      continue;
    const auto index = jsonnum::member_i64(d, "vout");
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) != vout) continue;
    if (const auto asset = d.find("asset_name"); asset != d.end() && !asset->is_null()) continue;
    const auto amount = d.find("amount");
    if (amount == d.end() || !amount->is_number() || amount->get<double>() != paid) continue;
    // The first matching receipt decides.
    return confirmations >= 1;
  }
  return false;
}

Json transfer_params(const std::string& asset, double qty, const std::string& to_address) {
  Json p = Json::array();
  p.push_back(asset);
  p.push_back(qty);
  p.push_back(to_address);
  p.push_back("");  // no message
  p.push_back(0);   // no expiry
  p.push_back("");  // change to the wallet's own choice
  p.push_back("");  // asset change likewise
  return p;
}

// GCC 12 takes the coroutine frame's own operator new/delete pair of these
// functions for a mismatch once it inlines the allocation; the pair is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The journaled transfer, run while the wallet is open. The journal opens the
// payment output's entry, the node is asked once; a definite refusal closes
// the entry unsent so later sales are not blocked by a sale that never left,
// anything else that may have gone out keeps it open.
rt::Task<Result<Json>> send_once(std::string id, std::string intent, Json params) {
  auto called = co_await journal_send::call_once(sends::ledger_folder(), std::string(kSaleKind), std::move(id),
                                                 std::move(intent), "transfer", std::move(params), std::string());
  if (!called) co_return fail(std::move(called.error()));
  if (auto* finished = std::get_if<journal_send::Finished>(&*called)) co_return Json(finished->txid);
  auto& answered = std::get<journal_send::Answered>(*called);
  const std::string txid = sends::first_txid(answered.answer).value_or("");
  // The asset has left whatever happens to the record: the registry must not
  // later show this send as somebody else's.
  refund::remember_ours(txid);
  payout_guard::Pending& pending = answered.pending;
  auto record = [&pending, &txid]() -> Result<void> { return std::move(pending).complete(txid); };
  if (auto r = co_await rt::blocking(std::move(record)); !r) co_return fail(std::move(r.error()));
  co_return Json(txid);
}

// The same, looked at again once the wallet is open: automatic delivery may
// have claimed the order since the first look.
rt::Task<Result<Json>> send_unless_delivered(std::string order_addr, std::string id, std::string intent, Json params) {
  if (autodeliver::already_filled(order_addr)) {
    const auto done = payout_guard::receipt(sends::ledger_folder(), kSaleKind, id, intent);
    if (!done || !*done) co_return fail(std::string(kAlreadyDelivered));
  }
  co_return co_await send_once(std::move(id), std::move(intent), std::move(params));
}

// The developer fee of a delivered sale, once per order address; nothing when
// the payment itself already paid the fee to the maker.
rt::Task<void> charge_fee(std::string order_addr, std::string payment_txid, double paid_rvn) {
  const std::string key(text::trim(order_addr));
  if (key.empty()) co_return;
  const double fee = sendfee::round8(paid_rvn * shop::fee_config().rate);
  if (!(fee >= kMinFeeRvn)) co_return;
  const int carried = co_await devfee::fee_in_tx(std::move(payment_txid), fee);
  if (carried == 1) co_return;
  co_await devfee::accrue(key, fee);
}

}  // namespace

void from_json(const Json& j, Offer& offer) {
  if (j.is_array()) {
    if (j.size() != 5) throw std::invalid_argument("an offer array holds exactly five values");
    offer.asset = j.at(0).get<std::string>();
    offer.qty = j.at(1).get<double>();
    offer.price = j.at(2).get<double>();
    offer.currency = j.at(3).get<std::string>();
    offer.address = j.at(4).get<std::string>();
    return;
  }
  offer.asset = j.at("asset").get<std::string>();
  offer.qty = j.at("qty").get<double>();
  offer.price = j.at("price").get<double>();
  offer.currency = j.at("currency").get<std::string>();
  offer.address = j.at("address").get<std::string>();
}

std::string sale_request_id(std::string_view payment_txid, std::uint32_t payment_vout) {
  std::string id(payment_txid);
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id + "-" + std::to_string(payment_vout);
}

Result<std::string> sale_intent(const std::string& order_addr, const std::string& payment_txid,
                                std::uint32_t payment_vout, double paid_rvn, const std::string& asset, double qty,
                                const std::string& to_address) {
  // Compared byte for byte with a finished delivery's: the txid keeps its
  // letter case, the numbers their shortest exact form.
  Json what = Json::array();
  what.push_back(order_addr);
  what.push_back(payment_txid);
  what.push_back(payment_vout);
  what.push_back(paid_rvn);
  what.push_back(asset);
  what.push_back(qty);
  what.push_back(to_address);
  try {
    return what.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail(std::string(kIntentError));
  }
}

rt::Task<Result<std::string>> fulfil_sale(std::string asset, double qty, std::string to_address,
                                          std::optional<std::string> passphrase, std::optional<double> paid_rvn,
                                          std::optional<std::string> order_addr,
                                          std::optional<std::string> payment_txid,
                                          std::optional<std::uint32_t> payment_vout) {
  wallet::Scrub scrub(&passphrase);
  if (!std::isfinite(qty) || qty <= 0) co_return fail(std::string(kBadQty));
  if (!asset.empty() && asset.back() == '!') co_return fail(std::string(kOwnerToken));

  auto check = co_await sends::check_address(to_address);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(sends::kBadAddress));

  if (!order_addr) co_return fail(std::string(kNoOrderAddress));
  if (!paid_rvn || !std::isfinite(*paid_rvn) || *paid_rvn <= 0) co_return fail(std::string(kNoPaidAmount));
  if (!payment_txid) co_return fail(std::string(kNoPaymentTxid));
  if (!payment_vout) co_return fail(std::string(kNoPaymentVout));
  if (!is_hex64(*payment_txid)) co_return fail(std::string(kBadPaymentTxid));

  auto total = co_await vezav::call_rpc("getreceivedbyaddress", vezav::array_of(*order_addr, 1));
  if (!total) co_return fail(std::move(total.error()));
  if (*paid_rvn > received_total(*total)) co_return fail(std::string(kUnderpaid));

  auto tx = co_await vezav::call_rpc("gettransaction", vezav::array_of(*payment_txid));
  if (!tx) co_return fail(std::move(tx.error()));
  if (!output_matches(*tx, *order_addr, *payment_vout, *paid_rvn)) co_return fail(std::string(kOutputMismatch));

  auto intent = sale_intent(*order_addr, *payment_txid, *payment_vout, *paid_rvn, asset, qty, to_address);
  if (!intent) co_return fail(std::move(intent.error()));
  const std::string id = sale_request_id(*payment_txid, *payment_vout);
  // A claim that automatic delivery (or an earlier hand delivery) sent is in
  // the delivered set; only this very delivery again, which the journal
  // answers with its transaction, gets past it.
  if (autodeliver::already_filled(*order_addr)) {
    const auto done = payout_guard::receipt(sends::ledger_folder(), kSaleKind, id, *intent);
    if (!done || !*done) co_return fail(std::string(kAlreadyDelivered));
  }

  // The shared unlock: counted with every other operation of ours, so the
  // last one out locks and nobody's transfer finds the wallet shut under it.
  sends::Operation op = [order = *order_addr, id, intent = *intent, params = transfer_params(asset, qty, to_address)] {
    return send_unless_delivered(order, id, intent, params);
  };
  sends::UnlockPolicy policy;
  policy.seconds = 30;
  auto job = sends::with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  const std::string txid = sent->is_string() ? sent->get<std::string>() : std::string();
  // Also an earlier delivery's transaction: the registry is memory only.
  refund::remember_ours(txid);

  auto fee = charge_fee(*order_addr, *payment_txid, *paid_rvn);
  co_await std::move(fee);
  co_return txid;
}

rt::Task<Result<Json>> pending_sales(std::vector<Offer> offers, std::uint32_t min_conf) {
  Json params = Json::array();
  params.push_back("*");
  params.push_back(200);
  params.push_back(0);
  params.push_back(true);
  auto listing = co_await vezav::call_rpc("listtransactions", std::move(params));
  if (!listing) co_return fail(std::move(listing.error()));
  co_return pending_sales_from(*listing, offers, min_conf);
}

rt::Task<Result<Json>> sellable_assets() {
  auto assets = co_await vezav::list_assets();
  if (!assets) co_return fail(std::move(assets.error()));
  Json out = Json::array();
  for (const vezav::AssetEntry& a : *assets) {
    if (!a.mine || !(a.amount > 0)) continue;
    if (!a.name.empty() && a.name.back() == '!') continue;
    Json entry = Json::object();
    entry["name"] = a.name;
    entry["amount"] = a.amount;
    entry["ipfs_hash"] = a.ipfs_hash ? Json(*a.ipfs_hash) : Json(nullptr);
    out.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["assets"] = std::move(out);
  co_return answer;
}

#pragma GCC diagnostic pop

Json pending_sales_from(const Json& listing, const std::vector<Offer>& offers, std::uint32_t min_conf) {
  Json rows = Json::array();
  const auto member = [](const Json& e, const char* key) {
    const auto it = e.find(key);
    return it == e.end() ? Json(nullptr) : *it;
  };
  if (listing.is_array()) {
    for (const Json& e : listing) {
      if (!e.is_object()) continue;
      if (const auto c = e.find("category"); c == e.end() || *c != "receive") continue;
      // An asset receipt is never a sale payment, whatever its value says.
      if (e.contains("asset_name")) continue;
      const auto a = e.find("address");
      const std::string address = a != e.end() && a->is_string() ? a->get<std::string>() : std::string();
      const Offer* offer = nullptr;
      for (const Offer& o : offers) {
        if (o.address == address) {
          offer = &o;
          break;
        }
      }
      if (offer == nullptr) continue;
      // Kept negative: a conflicted payment must show as such, never as unconfirmed.
      const std::int64_t confirmations = jsonnum::member_i64(e, "confirmations").value_or(0);
      Json row = Json::object();
      row["txid"] = member(e, "txid");
      row["vout"] = member(e, "vout");
      row["address"] = address;
      row["paid"] = member(e, "amount");
      row["time"] = member(e, "time");
      row["confirmations"] = confirmations;
      row["settled"] = confirmations >= static_cast<std::int64_t>(min_conf);
      row["asset"] = offer->asset;
      row["qty"] = offer->qty;
      row["price"] = offer->price;
      row["currency"] = offer->currency;
      rows.push_back(std::move(row));
    }
  }
  Json answer = Json::object();
  answer["sales"] = std::move(rows);
  return answer;
}

void register_commands(lib::Table& table) {
  table.task("fulfil_sale",
             {"asset", "qty", "toAddress", "passphrase", "paidRvn", "orderAddr", "paymentTxid", "paymentVout"},
             [](std::string asset, double qty, std::string to_address, std::optional<std::string> passphrase,
                std::optional<double> paid_rvn, std::optional<std::string> order_addr,
                std::optional<std::string> payment_txid,
                std::optional<std::uint32_t> payment_vout) -> rt::Task<Result<Json>> {
               auto job = fulfil_sale(std::move(asset), qty, std::move(to_address), std::move(passphrase), paid_rvn,
                                      std::move(order_addr), std::move(payment_txid), payment_vout);
               auto sent = co_await std::move(job);
               if (!sent) co_return fail(std::move(sent.error()));
               co_return Json(std::move(*sent));
             });
  table.task("pending_sales", {"offers", "minConf"},
             [](std::vector<Offer> offers, std::uint32_t min_conf) -> rt::Task<Result<Json>> {
               auto job = pending_sales(std::move(offers), min_conf);
               auto listed = co_await std::move(job);
               co_return listed;
             });
  table.task("sellable_assets", {}, []() -> rt::Task<Result<Json>> {
    auto job = sellable_assets();
    auto listed = co_await std::move(job);
    co_return listed;
  });
}

}  // namespace vending
