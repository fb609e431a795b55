#include "shop/auto_fulfil.h"

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/autodeliver.h"
#include "shop/devfee.h"
#include "shop/price.h"
#include "shop/refund.h"
#include "shop/shop.h"
#include "shop/vending.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/sendfee.h"
#include "wallet/wallet.h"

namespace autodeliver {

void from_json(const Json& j, AutoOffer& o) {
  if (j.is_array()) {
    if (j.size() != 6 && j.size() != 7) throw std::invalid_argument("an offer array has six or seven values");
    o.asset = j.at(0).get<std::string>();
    o.qty = j.at(1).get<double>();
    o.address = j.at(2).get<std::string>();
    o.deliver_to = j.at(3).get<std::string>();
    o.daily_cap = j.at(4).get<double>();
    o.rvn = j.at(5).get<double>();
    o.krw = j.size() == 7 ? j.at(6).get<double>() : 0.0;
    return;
  }
  o.asset = j.at("asset").get<std::string>();
  o.qty = j.at("qty").get<double>();
  o.address = j.at("address").get<std::string>();
  o.deliver_to = j.at("deliver_to").get<std::string>();
  o.daily_cap = j.at("daily_cap").get<double>();
  o.rvn = j.at("rvn").get<double>();
  auto krw = j.find("krw");
  o.krw = krw != j.end() && !krw->is_null() ? krw->get<double>() : 0.0;
}

namespace {

constexpr std::string_view kOwnerToken = "소유권 토큰은 자동으로 보내지 않습니다";
constexpr std::string_view kTooLarge = "금액이 커서 사람이 보내야 합니다";
constexpr std::string_view kWaiting = "확인 대기";
constexpr std::string_view kNoBuyer = "받을 주소를 모름";
constexpr std::string_view kShort = "금액이 모자람";
constexpr std::string_view kCapReached = "오늘 자동 발송 한도 도달";
constexpr std::string_view kByHand = "이미 손으로 보냄";

// One payment ready to send.
struct Planned {
  const AutoOffer* offer;
  std::string address;
  double paid = 0;
  std::string txid;  // the customer's payment
  std::optional<std::uint32_t> vout;  // its output, when the listing names it
};

Json skip(const std::string& address, const std::string& asset) {
  Json out = Json::object();
  out["address"] = address;
  out["asset"] = asset;
  return out;
}

Json skip_why(const std::string& address, const std::string& asset, std::string_view why) {
  Json out = skip(address, asset);
  out["why"] = why;
  return out;
}

std::string text_at(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_at(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool blank(const std::string& text) {
  for (const unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

// What a cycle builds up, shared with the operation run inside the unlock.
struct Cycle {
  std::vector<AutoOffer> offers;
  std::vector<Planned> planned;
  Json sent = Json::array();
  Json skipped = Json::array();
};

// The developer fee of one delivered payment, unless the payment itself
// already carried it to the fee address.
rt::Task<void> fee_of(const AutoOffer& offer, const Planned& p) {
  const double fee = sendfee::round8(offer.rvn * 0.01);
  if (!(fee > 0)) co_return;
  const int in_tx = co_await devfee::fee_in_tx(p.txid, fee);
  if (in_tx == 1) co_return;
  if (in_tx == 0 || offer.rvn + fee <= p.paid + 0.00000001) co_await devfee::accrue(p.address, fee);
}

// The sends of one cycle, run while the wallet is open.
rt::Task<Result<Json>> send_planned(std::shared_ptr<Cycle> cycle) {
  for (const Planned& p : cycle->planned) {
    const AutoOffer& offer = *p.offer;
    // The mark is on disk before the asset leaves: a restart after the send
    // must find it. Another cycle that marked it first keeps it.
    auto claimed = claim_filled(p.address);
    if (!claimed) {
      cycle->skipped.push_back(skip_why(p.address, offer.asset, claimed.error()));
      continue;
    }
    if (!*claimed) continue;
    // A hand delivery of this payment goes through the sale journal before
    // its mark: one on record (sent, or under way when the program stopped)
    // is never sent again here; the mark stays, as the hand delivery's would.
    if (p.vout && p.txid.size() == 64) {
      auto by_hand = payout_guard::recorded(sends::ledger_folder(), vending::kSaleKind,
                                            vending::sale_request_id(p.txid, *p.vout));
      if (!by_hand || *by_hand) {
        if (!by_hand) unmark_filled(p.address);
        cycle->skipped.push_back(skip_why(p.address, offer.asset, by_hand ? kByHand : std::string_view(by_hand.error())));
        continue;
      }
    }
    // The cap is checked and taken in one step, so overlapping cycles cannot
    // both pass it.
    Reserve reserve = reserve_sent(offer.asset, offer.qty, offer.daily_cap);
    if (!reserve.ticket) {
      unmark_filled(p.address);
      if (reserve.refusal) {
        cycle->skipped.push_back(skip_why(p.address, offer.asset, *reserve.refusal));
      } else {
        Json s = skip_why(p.address, offer.asset, kCapReached);
        s["paid"] = p.paid;
        s["sent_today"] = reserve.counted;
        s["cap"] = offer.daily_cap;
        cycle->skipped.push_back(std::move(s));
      }
      continue;
    }
    Json params = Json::array();
    params.push_back(offer.asset);
    params.push_back(offer.qty);
    params.push_back(offer.deliver_to);
    params.push_back("");
    params.push_back(0);
    params.push_back("");
    params.push_back("");
    auto sent = co_await vezav::call_rpc("transfer", std::move(params));
    if (!sent) {
      // An unknown outcome keeps the mark and the day's share: the asset may
      // have left. A refusal gives both back for a later cycle.
      if (!sent.error().starts_with(vezav::kSentUnknown)) {
        unmark_filled(p.address);
        release_sent(*reserve.ticket);
      }
      cycle->skipped.push_back(skip_why(p.address, offer.asset, sent.error()));
      continue;
    }
    const std::string txid = sends::first_txid(*sent).value_or("");
    refund::remember_ours(txid);
    co_await fee_of(offer, p);
    Json entry = Json::object();
    entry["address"] = p.address;
    entry["asset"] = offer.asset;
    entry["qty"] = offer.qty;
    entry["to"] = offer.deliver_to;
    entry["paid"] = p.paid;
    entry["txid"] = txid;
    cycle->sent.push_back(std::move(entry));
  }
  co_return Json(nullptr);
}

Json answer_of(Cycle& cycle) {
  Json out = Json::object();
  out["sent"] = std::move(cycle.sent);
  out["skipped"] = std::move(cycle.skipped);
  return out;
}

}  // namespace

rt::Task<Result<Json>> auto_fulfil(std::vector<AutoOffer> offers, std::uint32_t min_conf,
                                   std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  auto cycle = std::make_shared<Cycle>();
  cycle->offers = std::move(offers);

  Json params = Json::array();
  params.push_back("*");
  params.push_back(200);
  params.push_back(0);
  params.push_back(true);
  auto listed = co_await vezav::call_rpc("listtransactions", std::move(params));
  if (!listed) co_return fail(std::move(listed.error()));
  const Json listing = listed->is_array() ? std::move(*listed) : Json::array();

  {
    // Whatever this listing shows, the next cycle can meet again: its marks
    // must survive any trimming of the delivered set.
    std::vector<std::string> window;
    for (const auto& e : listing)
      if (e.is_object())
        if (auto a = e.find("address"); a != e.end() && a->is_string()) window.push_back(a->get<std::string>());
    note_window(std::move(window));
  }

  bool checked_fills = false;
  std::optional<double> krw_rate;
  bool rate_asked = false;
  std::set<std::string> on_list;
  std::map<std::string, double> planned_qty;
  for (const auto& e : listing) {
    if (!e.is_object()) continue;
    auto category = e.find("category");
    if (category == e.end() || !category->is_string() || category->get_ref<const std::string&>() != "receive")
      continue;
    if (e.contains("asset_name")) continue;  // asset receipts are never payments
    const std::string address = text_at(e, "address");
    const AutoOffer* offer = nullptr;
    for (const auto& o : cycle->offers)
      if (o.address == address) {
        offer = &o;
        break;
      }
    if (!offer) continue;
    std::int64_t confirmations = 0;
    if (auto c = jsonnum::member_i64(e, "confirmations")) confirmations = *c;
    const double paid = number_at(e, "amount");
    const std::string txid = text_at(e, "txid");
    std::optional<std::uint32_t> vout;
    if (auto v = jsonnum::member_i64(e, "vout"); v && *v >= 0 && *v <= 0xFFFFFFFF)
      vout = static_cast<std::uint32_t>(*v);

    if (offer->asset.ends_with('!')) {
      cycle->skipped.push_back(skip_why(address, offer->asset, kOwnerToken));
      continue;
    }
    if (!checked_fills) {
      // A damaged delivered set must not read as "nothing delivered yet".
      if (auto usable = fills_usable(); !usable) co_return fail(std::move(usable.error()));
      checked_fills = true;
    }
    if (already_filled(address) || on_list.contains(address)) continue;

    // The claims carry no value in won: the price at the won rate decides
    // how many confirmations make the payment safe to deliver.
    double krw = offer->krw;
    if (!(krw > 0)) {
      if (!rate_asked) {
        rate_asked = true;
        auto rate = co_await price::rvn_rate("KRW");
        if (rate && rate->is_object())
          if (const double r = number_at(*rate, "rate"); r > 0) krw_rate = r;
      }
      if (!krw_rate) {
        cycle->skipped.push_back(skip_why(address, offer->asset, kNoRate));
        continue;
      }
      krw = (offer->rvn > 0 ? offer->rvn : paid) * *krw_rate;
    }
    const std::int64_t floor = krw <= 10000 ? 1 : krw <= 100000 ? 3 : 12;
    const std::int64_t need = std::max<std::int64_t>(min_conf, floor);
    if (krw > 1000000) {
      Json s = skip(address, offer->asset);
      s["paid"] = paid;
      s["why"] = kTooLarge;
      s["confirmations"] = confirmations;
      s["need"] = need;
      cycle->skipped.push_back(std::move(s));
      continue;
    }
    if (confirmations < need) {
      Json s = skip_why(address, offer->asset, kWaiting);
      s["confirmations"] = confirmations;
      s["need"] = need;
      cycle->skipped.push_back(std::move(s));
      continue;
    }
    if (blank(offer->deliver_to)) {
      Json s = skip_why(address, offer->asset, kNoBuyer);
      s["paid"] = paid;
      cycle->skipped.push_back(std::move(s));
      continue;
    }
    if (offer->rvn > 0 && offer->rvn > paid + 0.001) {
      Json s = skip_why(address, offer->asset, kShort);
      s["paid"] = paid;
      s["want"] = offer->rvn;
      cycle->skipped.push_back(std::move(s));
      continue;
    }
    const double counted = sent_today(offer->asset) + planned_qty[offer->asset];
    if (counted + offer->qty <= offer->daily_cap) {
      planned_qty[offer->asset] += offer->qty;
      on_list.insert(address);
      cycle->planned.push_back(Planned{offer, address, paid, txid, vout});
    } else {
      Json s = skip_why(address, offer->asset, kCapReached);
      s["paid"] = paid;
      s["sent_today"] = counted;
      s["cap"] = offer->daily_cap;
      cycle->skipped.push_back(std::move(s));
    }
  }
  if (cycle->planned.empty()) co_return answer_of(*cycle);

  std::optional<std::string> pass = passphrase ? passphrase : armed_pass();
  wallet::Scrub scrub_pass(&pass);
  sends::UnlockPolicy policy;
  policy.seconds = 60;
  policy.locked_refusal = std::string(kLockedNoPass);
  policy.plain_wrong_pass = false;
  auto ran = std::make_shared<bool>(false);
  sends::Operation op = [cycle, ran]() -> rt::Task<Result<Json>> {
    *ran = true;
    return send_planned(cycle);
  };
  auto job = sends::with_unlocked_as(pass, std::move(op), std::move(policy));
  auto done = co_await std::move(job);
  if (!done && !*ran) {
    if (done.error() != kLockedNoPass) co_return fail(std::move(done.error()));
    // Nothing was marked or sent: the next cycle sees the same payments.
    Json out = answer_of(*cycle);
    out["sent"] = Json::array();
    out["error"] = kLockedNoPass;
    co_return out;
  }
  co_return answer_of(*cycle);
}

rt::Task<Result<Json>> auto_enable(std::string passphrase) {
  wallet::Scrub scrub(&passphrase);
  auto tokens = co_await owner_tokens();
  if (tokens && !tokens->empty()) {
    std::string names;
    for (const auto& t : *tokens)
      names += (names.empty() ? "" : ", ") + t;
    co_return fail(std::string(kOwnerTokensHere) + names + std::string(kOwnerTokensAdvice));
  }
  auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  Json out = Json::object();
  out["on"] = true;
  if (!jsonnum::member_i64(*info, "unlocked_until")) {
    out["encrypted"] = false;
    co_return out;
  }
  // The node checks the pass phrase even on an open wallet; the unlock
  // counting keeps this check from locking the wallet under a delivery.
  sends::UnlockPolicy policy;
  policy.seconds = 2;
  policy.plain_wrong_pass = true;
  policy.check_when_open = true;
  sends::Operation op = []() -> rt::Task<Result<Json>> { co_return Json(nullptr); };
  std::optional<std::string> pass = passphrase;
  auto job = sends::with_unlocked_as(pass, std::move(op), std::move(policy));
  wallet::wipe_secret(pass);
  auto checked = co_await std::move(job);
  if (!checked) co_return fail(std::move(checked.error()));
  arm(std::move(passphrase));
  out["encrypted"] = true;
  co_return out;
}

rt::Task<Result<Json>> exposure() {
  auto balance_answer = co_await vezav::call_rpc("getbalance", Json::array());
  const double balance = balance_answer && balance_answer->is_number() ? balance_answer->get<double>() : 0.0;
  const bool armed = armed_pass().has_value();
  Json value = nullptr;
  auto rate = co_await price::rvn_rate(shop::currency());
  if (rate)
    if (auto it = rate->find("rate"); it != rate->end() && it->is_number())
      value = balance * it->get<double>();
  Json out = Json::object();
  out["rvn"] = balance;
  out["krw"] = std::move(value);
  out["armed"] = armed;
  co_return out;
}

void register_delivery_commands(lib::Table& table) {
  // Pass phrases are copied into the job from the call's own arguments, which
  // are wiped here; the job wipes its copy when it ends.
  table.task("auto_fulfil", {"offers", "minConf", "passphrase"},
             [](std::vector<AutoOffer> offers, std::uint32_t min_conf, std::optional<std::string>&& passphrase) {
               auto job = auto_fulfil(std::move(offers), min_conf, passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("auto_enable", {"passphrase"}, [](std::string&& passphrase) {
    auto job = auto_enable(passphrase);
    wallet::wipe_secret(passphrase);
    return job;
  });
  table.task("exposure", {}, [] { return exposure(); });
}

}  // namespace autodeliver
