#include "market/swap_take.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/korean.h"
#include "common/text.h"
#include "market/swap_check.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "wallet/wallet.h"

namespace swap {
namespace {

constexpr std::string_view kUnusable = "쓸 수 없는 제안입니다.";
constexpr std::string_view kNoOutputs = "출력이 없습니다.";
constexpr std::string_view kNotToSeller =
    "0번 출력이 파는 사람에게 가는 값이 아닙니다. 순서가 어긋났습니다 — 보내지 않았습니다.";
constexpr std::string_view kNoAssetOutput = "내가 받을 자산 출력이 없습니다 — 보내지 않았습니다.";
constexpr std::string_view kOwnNotSigned = "내 몫을 서명하지 못했습니다. 지갑이 잠겨 있는지 확인해 주세요.";
constexpr std::string_view kNotMerged = "두 서명을 합치지 못했습니다.";

const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

bool lists_text(const Json& list, std::string_view text) {
  for (const auto& item : list)
    if (item.is_string() && item.get<std::string>() == text) return true;
  return false;
}

// The id the network will know the transaction by: its bytes hashed twice,
// shown reversed.
std::optional<std::string> txid_of_hex(const std::string& hex_text) {
  const auto bytes = hex::decode(hex_text);
  if (!bytes) return std::nullopt;
  const auto once = digest::sha256(std::span<const std::uint8_t>(*bytes));
  auto twice = digest::sha256(std::span<const std::uint8_t>(once));
  std::reverse(twice.begin(), twice.end());
  return hex::encode(std::span<const std::uint8_t>(twice));
}

Result<std::string> text_address(const Result<Json>& answer) {
  if (!answer) return fail(answer.error());
  return answer->is_string() ? answer->get<std::string>() : std::string();
}

// The wallet's half: its inputs chosen, the transaction assembled, checked
// and signed with the wallet's keys. {hex, to, change}.
rt::Task<Result<Json>> own_half(OfferFacts offer) {
  const Atoms need = offer.price + offer.fee + kNetworkFee;
  auto listed = co_await vezav::call_rpc_exact("listunspent", vezav::array_of(1));
  if (!listed) co_return fail(std::move(listed.error()));
  auto chosen = select_coins(listed->is_array() ? *listed : Json::array(), need);
  if (!chosen) co_return fail(std::move(chosen.error()));

  auto asset_to = text_address(co_await vezav::call_rpc("getnewaddress", Json::array()));
  if (!asset_to) co_return fail(std::move(asset_to.error()));
  auto change_to = text_address(co_await vezav::call_rpc("getnewaddress", Json::array()));
  if (!change_to) co_return fail(std::move(change_to.error()));
  if (asset_to->empty() || change_to->empty()) co_return fail(std::string(kNoAddress));

  const Atoms change = chosen->sum - offer.price - offer.fee - kNetworkFee;
  Json inputs = Json::array();
  Json first = Json::object();
  first["txid"] = offer.txid;
  first["vout"] = offer.vout;
  inputs.push_back(std::move(first));
  for (const auto& in : chosen->inputs)
    inputs.push_back(in);
  const Json outputs = take_outputs(offer, *asset_to, *change_to, change);

  auto made = co_await vezav::call_rpc("createrawtransaction", vezav::array_of(inputs, outputs));
  if (!made) co_return fail(std::move(made.error()));
  const std::string draft = made->is_string() ? made->get<std::string>() : std::string();
  auto decoded = co_await vezav::call_rpc_exact("decoderawtransaction", vezav::array_of(draft));
  if (!decoded) co_return fail(std::move(decoded.error()));
  if (auto shape = check_take_shape(*decoded, offer.seller, offer.price, *asset_to, offer.asset, offer.amount);
      !shape)
    co_return fail(std::move(shape.error()));
  // The wallet's inputs with its default hash type; the offer's input stays
  // unsigned here and gets the maker's signature when the two are merged.
  auto signed_tx = co_await vezav::call_rpc("signrawtransaction", vezav::array_of(draft));
  if (!signed_tx) co_return fail(std::move(signed_tx.error()));
  const Json& hex = member(*signed_tx, "hex");
  if (!hex.is_string() || hex.get<std::string>().empty()) co_return fail(std::string(kOwnNotSigned));
  Json out = Json::object();
  out["hex"] = hex;
  out["to"] = *asset_to;
  out["change"] = change;
  co_return out;
}

}  // namespace

Json take_outputs(const OfferFacts& offer, const std::string& asset_to, const std::string& change_to,
                  Atoms change) {
  // The seller's output stays at index 0: the maker's signature covers the
  // output with its own input's index.
  Json outputs = Json::object();
  outputs[offer.seller] = decimal_text(offer.price);
  Json moved = Json::object();
  moved[offer.asset] = decimal_text(offer.amount);
  Json transfer = Json::object();
  transfer["transfer"] = std::move(moved);
  outputs[asset_to] = std::move(transfer);
  if (offer.fee >= kSmallestDevFee && !offer.fee_address.empty()) outputs[offer.fee_address] = decimal_text(offer.fee);
  if (change > kSmallestChange) outputs[change_to] = decimal_text(change);
  return outputs;
}

Result<Selection> select_coins(const Json& unspent, Atoms need) {
  struct Entry {
    Atoms amount;
    const Json* row;
  };
  std::vector<Entry> rows;
  if (unspent.is_array()) {
    for (const auto& row : unspent)
      rows.push_back(Entry{atoms_or_zero(row, "amount"), &row});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.amount > b.amount; });
  Selection chosen;
  chosen.inputs = Json::array();
  for (const auto& e : rows) {
    const Json& asset = member(*e.row, "assetName");
    if (!asset.is_null() && !(asset.is_string() && asset.get<std::string>() == "RVN")) continue;
    // A watched address's coin cannot be signed for here; taking it would
    // leave the whole take unsigned.
    const Json& spendable = member(*e.row, "spendable");
    if (spendable.is_boolean() && !spendable.get<bool>()) continue;
    Json in = Json::object();
    in["txid"] = member(*e.row, "txid");
    in["vout"] = member(*e.row, "vout");
    chosen.inputs.push_back(std::move(in));
    chosen.sum += e.amount;
    if (chosen.sum >= need) return chosen;
  }
  const std::string needed = decimal_text8(need);
  return fail("RVN 이 모자랍니다. " + needed + " " + korean::particle(needed, korean::Particle::subject) +
              " 필요한데 쓸 수 있는 것이 " + decimal_text8(chosen.sum) + " 입니다.");
}

Result<void> check_take_shape(const Json& decoded, std::string_view seller, Atoms price,
                              std::string_view own_address, std::string_view asset, Atoms amount) {
  const Json& outs = member(decoded, "vout");
  if (!outs.is_array() || outs.empty()) return fail(std::string(kNoOutputs));
  const Json& first = outs[0];
  const Json& first_to = member(member(first, "scriptPubKey"), "addresses");
  if (atoms_or_zero(first, "value") != price || !first_to.is_array() || !lists_text(first_to, seller))
    return fail(std::string(kNotToSeller));
  for (const auto& out : outs) {
    const Json& script = member(out, "scriptPubKey");
    const Json& held = member(script, "asset");
    const Json& name = member(held, "name").is_string() ? member(held, "name") : member(held, "asset_name");
    if (!name.is_string() || name.get<std::string>() != asset) continue;
    if (atoms_or_zero(held, "amount") != amount) continue;
    const Json& to = member(script, "addresses");
    if (to.is_array() && !lists_text(to, own_address)) continue;
    return {};
  }
  return fail(std::string(kNoAssetOutput));
}

rt::Task<Result<Json>> swap_take(std::string hex, bool broadcast, std::optional<std::string> passphrase,
                                 std::optional<double> fee_rate) {
  wallet::Scrub scrub(&passphrase);
  // A copied offer often brings a line break with it; the check reads it trimmed, and so is it merged.
  hex = std::string(text::trim(hex));
  auto read = co_await offer_facts(hex, fee_rate);
  if (!read) co_return fail(std::move(read.error()));
  if (auto* unusable = std::get_if<Json>(&*read)) {
    const Json& why = member(*unusable, "why");
    co_return fail(why.is_string() ? why.get<std::string>() : std::string(kUnusable));
  }
  const OfferFacts offer = std::get<OfferFacts>(*read);

  sends::Operation step = [offer]() { return own_half(offer); };
  auto job = with_wallet_open(std::move(passphrase), std::move(step));
  auto half = co_await std::move(job);
  if (!half) co_return fail(std::move(half.error()));

  // The node takes the first as the transaction and adds the maker's
  // signature of input 0 from the second.
  auto merged = co_await vezav::call_rpc("combinerawtransaction",
                                         vezav::array_of(vezav::array_of((*half)["hex"], hex)));
  if (!merged) co_return fail(std::move(merged.error()));
  if (!merged->is_string() || merged->get<std::string>().empty()) co_return fail(std::string(kNotMerged));
  const std::string whole = merged->get<std::string>();

  Json out = Json::object();
  if (!broadcast) {
    out["sent"] = false;
    out["hex"] = whole;
    out["asset"] = offer.asset;
    out["amount"] = number_of(offer.amount);
    out["price"] = number_of(offer.price);
    out["fee"] = number_of(kNetworkFee);
    out["dev_fee"] = number_of(offer.fee);
    out["change"] = number_of((*half)["change"].get<Atoms>());
    out["to"] = (*half)["to"];
    co_return out;
  }
  // Ours before it leaves: the spend watch must never see this transaction
  // as somebody else's, even when the node's answer is lost on the way.
  if (const auto id = txid_of_hex(whole)) refund::remember_ours(*id);
  // Never repeated: the offer's input can be spent once, so a send whose
  // outcome is unknown leaves the offer taken or still open, never paid twice.
  auto sent = co_await vezav::call_rpc("sendrawtransaction", vezav::array_of(whole));
  if (!sent) co_return fail(std::move(sent.error()));
  const std::string txid = sent->is_string() ? sent->get<std::string>() : std::string();
  refund::remember_ours(txid);
  out["sent"] = true;
  out["txid"] = txid;
  out["asset"] = offer.asset;
  out["amount"] = number_of(offer.amount);
  out["price"] = number_of(offer.price);
  co_return out;
}

void register_take_commands(lib::Table& table) {
  // The pass phrase is copied into the job and wiped here; the job wipes its copy.
  table.task("swap_take", {"hex", "broadcast", "passphrase", "feeRate"},
             [](std::string hex, bool broadcast, std::optional<std::string>&& passphrase,
                std::optional<double> fee_rate) {
               auto job = swap_take(std::move(hex), broadcast, passphrase, fee_rate);
               wallet::wipe_secret(passphrase);
               return job;
             });
}

}  // namespace swap
