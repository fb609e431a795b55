/*
 * Reads an offer text from anyone and reports what it sells, without changing anything.
 * offer_facts does the work: cheap checks on the text, decoding by the node, then a lookup of the
 * output that the offer spends, which is where the asset and its quantity come from. swap_check_at
 * turns those facts into the page's answer, and swap_take uses the same facts to build the
 * purchase. A refusal is an error, while a readable offer that cannot be used comes back as a
 * value with ok false.
 */
#include "market/swap_check.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "market/swap.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/shop_fee.h"

namespace swap {
namespace {

// A member that is an array, or an empty one.
Json array_member(const Json& object, const char* key) {
  // A wrong shape becomes an empty array, so the size tests of the callers also cover missing and
  // malformed members.
  if (!object.is_object()) return Json::array();
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

bool looks_like_hex(std::string_view text) {
  // Two characters make one byte, so an odd length means that a character is missing or extra.
  if (text.empty() || text.size() % 2 != 0) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

Json not_usable(std::string_view why) {
  Json out = Json::object();
  out["ok"] = false;
  out["why"] = std::string(why);
  return out;
}

}  // namespace

rt::Task<Result<std::variant<OfferFacts, Json>>> offer_facts(std::string hex, std::optional<double> rate) {
  shop::FeeConfig fee = shop::fee_config();
  // A rate from the caller may only lower the developer fee: anything above
  // the configured rate would send the taker's RVN to the fee address.
  if (rate) {
    // NaN is false in both comparisons, so isfinite is what stops it.
    if (!std::isfinite(*rate) || *rate < 0 || *rate > fee.rate) co_return fail(std::string(kBadRate));
    fee.rate = *rate;
  }
  // The text comes from anyone: a real offer is a few hundred characters.
  if (hex.size() > kMaxOfferText) co_return fail(std::string(kTooLong));
  hex = std::string(text::trim(hex));
  if (!looks_like_hex(hex)) co_return fail(std::string(kNotAnOffer));
  auto decoded = co_await vezav::call_rpc_exact("decoderawtransaction", vezav::array_of(hex));
  // The node's own words for bytes that are no transaction ("TX decode failed").
  if (!decoded && decoded.error().find("decode failed") != std::string::npos) co_return fail(std::string(kNotAnOffer));
  if (!decoded) co_return fail(std::move(decoded.error()));
  const Json vin = array_member(*decoded, "vin");
  const Json vout = array_member(*decoded, "vout");
  // This also makes the later vin[0] and vout[0] valid.
  if (vin.size() != 1 || vout.size() != 1) co_return fail(std::string(kBadShape));

  const Json& input = vin[0];
  const Json txid_field = input.is_object() ? input.value("txid", Json()) : Json();
  const std::string txid = txid_field.is_string() ? txid_field.get<std::string>() : std::string();
  const auto index = input.is_object() ? jsonnum::member_i64(input, "vout") : std::nullopt;
  const std::int64_t n = index && *index >= 0 ? *index : 0;

  // The last argument includes the mempool, so an output already spent by an unconfirmed
  // transaction comes back as null too.
  auto spent = co_await vezav::call_rpc_exact("gettxout", vezav::array_of(txid, n, true));
  if (!spent) co_return fail(std::move(spent.error()));
  if (spent->is_null()) co_return not_usable(kGone);

  std::string asset;
  Atoms amount = 0;
  bool amount_read = false;
  if (spent->is_object()) {
    const Json script = spent->value("scriptPubKey", Json());
    const Json held = script.is_object() ? script.value("asset", Json()) : Json();
    if (held.is_object()) {
      const Json name = held.value("name", Json());
      const Json other = held.value("asset_name", Json());
      if (name.is_string()) asset = name.get<std::string>();
      else if (other.is_string()) asset = other.get<std::string>();
      const Json figure = held.value("amount", Json());
      if (auto a = node_atoms(figure)) {
        amount = *a;
        amount_read = true;
      }
    }
  }
  // A plain RVN output has no asset object, so its name stays empty and it is refused here. Past
  // this line amount is positive, which the division in swap_check_at relies on.
  if (asset.empty() || !amount_read || amount <= 0) co_return not_usable(kNotAsset);

  const Json& output = vout[0];
  const Atoms price = atoms_or_zero(output, "value");
  std::string seller;
  if (output.is_object()) {
    const Json script = output.value("scriptPubKey", Json());
    const Json addresses = array_member(script, "addresses");
    if (!addresses.empty() && addresses[0].is_string()) seller = addresses[0].get<std::string>();
  }

  // With a price of 250000000 (2.5 RVN) and a rate of 0.01, the fee becomes 2500000 (0.025 RVN).
  OfferFacts facts;
  facts.asset = std::move(asset);
  facts.amount = amount;
  facts.price = price;
  // Half away from zero at the eighth decimal.
  facts.fee = static_cast<Atoms>(std::round(static_cast<double>(price) * fee.rate));
  facts.fee_rate = fee.rate;
  facts.fee_address = fee.address;
  facts.seller = std::move(seller);
  facts.txid = txid;
  facts.vout = n;
  co_return facts;
}

rt::Task<Result<Json>> swap_check_at(std::string hex, std::optional<double> rate) {
  auto read = co_await offer_facts(std::move(hex), rate);
  if (!read) co_return fail(std::move(read.error()));
  // An unusable offer already has the form of the page's answer and is passed on as it is.
  if (auto* why = std::get_if<Json>(&*read)) co_return std::move(*why);
  const auto& f = std::get<OfferFacts>(*read);
  Json out = Json::object();
  out["ok"] = true;
  out["asset"] = f.asset;
  out["amount"] = number_of(f.amount);
  out["price"] = number_of(f.price);
  out["fee"] = number_of(f.fee);
  out["fee_rate"] = f.fee_rate;
  out["fee_address"] = f.fee_address;
  // The network fee is not part of this total; swap_take adds it when it chooses coins.
  out["total"] = number_of(f.fee + f.price);
  out["seller"] = f.seller;
  out["txid"] = f.txid;
  out["vout"] = f.vout;
  // Both figures are in units of 10^-8, so the scale cancels: 500000000 / 200000000 is 2.5 RVN for
  // one unit of the asset.
  out["each"] = static_cast<double>(f.price) / static_cast<double>(f.amount);
  co_return out;
}

// No rate given means the configured one applies.
rt::Task<Result<Json>> swap_check(std::string hex) {
  co_return co_await swap_check_at(std::move(hex), std::nullopt);
}

void register_check_commands(lib::Table& table) {
  table.task("swap_check", {"hex"}, [](std::string hex) { return swap_check(std::move(hex)); });
}

}  // namespace swap
