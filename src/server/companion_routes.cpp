/*
 * Answers the phone's chain queries by asking the node over RPC and cross-checking its replies
 * before building JSON from them. The table maps each path to a handler, which refuses a malformed
 * parameter with bad() before any node call and turns later failures into a response. Address
 * look-ups call synced first and last and compare the two results. public_coins lists candidates
 * from the address index and passes them one by one to coin, which rebuilds the record from the
 * previous transaction's own bytes. Nothing is kept between requests; the file-level values are
 * constants.
 */
#include "server/companion_routes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "common/hex.h"
#include "common/json.h"
#include "node/electrum.h"
#include "server/companion_network.h"

namespace companion {
namespace {

// These limits bound the work and the answer size of one public_coins call; passing one refuses
// the whole look-up, so the phone never gets a silently shortened list.
constexpr std::size_t kMaxBalances = 200;
constexpr std::size_t kMaxNames = 200;
constexpr std::size_t kMaxUnspent = 200;
constexpr std::size_t kMaxProofBytes = 3'800'000;
constexpr std::uint64_t kMaxVout = 4'294'967'295;
constexpr std::int64_t kCoinbaseMaturity = 100;

// Upper-case digits are refused because ids are later compared as plain text with the node's ids
// and with recomputed ones.
bool lower_hex_text(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool lower_hex_id(const Json& value) {
  return value.is_string() && lower_hex_text(value.get_ref<const std::string&>());
}

std::optional<std::string> query_value(const server::QueryMap& query, const char* key) {
  const auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// One or more digits (leading zeros allowed) of a value up to 2^32 - 1.
std::optional<std::uint32_t> read_vout(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxVout) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A mainnet pay-to-public-key-hash address.
bool mainnet_address(std::string_view address) {
  // The length test keeps long input away from the base58 decoder. What must come out is 21 bytes:
  // the version byte 60, then the 20-byte key hash.
  if (address.size() < 26 || address.size() > 35) return false;
  const auto bytes = electrum::base58check(address);
  return bytes && bytes->size() == 21 && (*bytes)[0] == 60;
}

std::optional<std::int64_t> integer(const Json& value) {
  // Unsigned values are taken first because the JSON library also counts them as integers, and a
  // direct read of one above 2^63 - 1 would turn negative. A number written as a fraction, such as
  // 1.0, is no integer here and gives nothing.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The pointer refers into `object` and is valid only while that value lives unchanged. A member
// that is present but JSON null gives a non-null pointer, so callers still test the type.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Takes the pointer from member() directly: a missing member counts as invalid, so a caller may
// dereference after a true result.
bool finite_non_negative(const Json* value) {
  if (value == nullptr || !value->is_number()) return false;
  const double v = value->get<double>();
  return std::isfinite(v) && v >= 0;
}

Json addresses_of(const std::string& address) {
  Json list = Json::array();
  list.push_back(address);
  Json object = Json::object();
  object["addresses"] = std::move(list);
  return object;
}

}  // namespace

// Makes no node call, so the phone can read it even while the node is down or syncing.
server::Response capabilities() {
  Json body = Json::object();
  body["version"] = 1;
  body["chain"] = true;
  body["discovery"] = true;
  body["assets"] = true;
  body["network"] = true;
  body["auctions"] = false;
  return response(body);
}

// The arguments are taken by value, as in the other coroutines here: they then live in the
// coroutine's frame, whereas a reference could dangle after a suspension.
rt::Task<Result<std::optional<Json>>> coin(ChainRpc node, std::string id, std::uint32_t vout) {
  using Found = std::optional<Json>;
  // The final true makes the node count its mempool, so an output already spent by an unconfirmed
  // transaction comes back as null, the same as a spent one.
  auto out = co_await rpc(node, "gettxout", vezav::array_of(id, vout, true));
  if (!out) co_return fail(out.error());
  if (out->is_null()) co_return Found();
  const Json* count = member(*out, "confirmations");
  const auto confirmations = count ? integer(*count) : std::nullopt;
  if (!confirmations || *confirmations < 0) co_return fail(std::string(kNoConfirmations));
  const Json* coinbase = member(*out, "coinbase");
  const bool from_coinbase = coinbase && coinbase->is_boolean() && coinbase->get<bool>();
  // A coinbase output with 99 confirmations is refused and one with 100 passes; any other output
  // needs 1, so an unconfirmed one at 0 is refused too.
  if (*confirmations < (from_coinbase ? kCoinbaseMaturity : 1)) co_return fail(std::string(kImmature));

  auto raw = co_await rpc(node, "getrawtransaction", vezav::array_of(id, false));
  if (!raw) co_return fail(raw.error());
  if (!raw->is_string()) co_return fail(std::string(kNoPrevious));
  const std::string& raw_hex = raw->get_ref<const std::string&>();
  // Hashing the raw bytes again ties them to the requested id. The value and script below are then
  // read from these bytes, not from the gettxout answer.
  const auto recomputed = txid(raw_hex);
  if (!recomputed) co_return fail(recomputed.error());
  if (*recomputed != id) co_return fail(std::string(kPreviousHash));
  auto list = outputs(raw_hex);
  if (!list) co_return fail(list.error());
  // Must come before the indexing below: a transaction with 2 outputs has only indexes 0 and 1, so
  // vout 2 is refused here.
  if (vout >= list->size()) co_return fail(std::string(kNoOutput));
  const Output& output = (*list)[vout];
  const std::string script_hex = hex::encode(std::span<const std::uint8_t>(output.script));
  // Two node answers must agree on the script, gettxout's text and the one decoded from the raw
  // transaction. The comparison is textual, so it relies on both being hex in the same letter
  // case.
  const Json* script = member(*out, "scriptPubKey");
  const Json* script_text = script ? member(*script, "hex") : nullptr;
  if (script_text == nullptr || !script_text->is_string() || *script_text != script_hex)
    co_return fail(std::string(kOtherScript));
  const auto asset = script_asset(output.script);
  if (!asset) co_return fail(asset.error());

  Json record = Json::object();
  record["txid"] = id;
  record["vout"] = vout;
  // The key hash occupies bytes 3 to 22, after the three bytes that open a pay-to-public-key-hash
  // script, so this reads a script of at least 23 bytes.
  record["address"] = base58_address(std::span<const std::uint8_t, 20>(output.script.data() + 3, 20));
  record["satoshis"] = output.value;
  record["scriptPubKey"] = script_hex;
  record["confirmations"] = *confirmations;
  record["rawTransaction"] = raw_hex;
  if (*asset) {
    record["assetName"] = (*asset)->name;
    record["assetAmount"] = (*asset)->amount;
  }
  co_return Found(std::move(record));
}

rt::Task<Result<Json>> public_coins(ChainRpc node, std::string address) {
  const auto before = co_await synced(node);
  if (!before) co_return fail(before.error());

  auto balances = co_await rpc(node, "getaddressbalance", vezav::array_of(addresses_of(address), true));
  if (!balances) co_return fail(balances.error());
  if (!balances->is_array() || balances->size() > kMaxBalances) co_return fail(std::string(kNoBalances));
  // RVN is listed from the start, so plain coins are looked up even when the balance answer does
  // not mention them.
  std::vector<std::string> names = {"RVN"};
  for (const Json& entry : *balances) {
    const Json* name = member(entry, "assetName");
    if (name == nullptr || !name->is_string() || !asset_name(name->get_ref<const std::string&>()))
      co_return fail(std::string(kBadBalanceName));
    const Json* balance = member(entry, "balance");
    if (!finite_non_negative(balance)) co_return fail(std::string(kBadBalance));
    const std::string& text = name->get_ref<const std::string&>();
    if (text == "*") co_return fail(std::string(kTooManyAssets));
    // Assets with a zero balance are skipped to save a node call, and a repeated name is kept
    // once; asking for it twice would make its outputs look like duplicates below.
    if (text != "RVN" && balance->get<double>() > 0 && std::ranges::find(names, text) == names.end())
      names.push_back(text);
    // RVN counts towards the limit: 199 held assets make 200 names and pass, 200 make 201 and are
    // refused.
    if (names.size() > kMaxNames) co_return fail(std::string(kTooManyAssets));
  }

  Json coins = Json::array();
  // Shared by all names, so an output listed under two assets is refused just like one listed
  // twice under the same asset.
  std::set<std::pair<std::string, std::uint64_t>> seen;
  std::size_t entries = 0;
  std::size_t proof_bytes = 0;
  for (const std::string& name : names) {
    Json asked = addresses_of(address);
    if (name != "RVN") asked["assetName"] = name;
    auto unspent = co_await rpc(node, "getaddressutxos", vezav::array_of(std::move(asked)));
    if (!unspent) co_return fail(unspent.error());
    if (!unspent->is_array()) co_return fail(std::string(kNoUnspent));
    // Counted before anything is skipped and tested before this name's coins are fetched. At most
    // 200 entries therefore reach coin, which makes up to two node calls for each.
    entries += unspent->size();
    if (entries > kMaxUnspent) co_return fail(std::string(kTooManyInputs));
    for (const Json& entry : *unspent) {
      const Json* id = member(entry, "txid");
      if (id == nullptr || !lower_hex_id(*id)) co_return fail(std::string(kBadIndexTx));
      const Json* index = member(entry, "outputIndex");
      const auto vout = index ? integer(*index) : std::nullopt;
      if (!vout || *vout < 0 || static_cast<std::uint64_t>(*vout) > kMaxVout)
        co_return fail(std::string(kBadIndexOutput));
      const Json* owner = member(entry, "address");
      if (owner == nullptr || !owner->is_string() || *owner != address ||
          !seen.emplace(id->get<std::string>(), static_cast<std::uint64_t>(*vout)).second)
        co_return fail(std::string(kDuplicate));
      // An output the index has not placed in a block yet is not offered.
      if (const Json* height = member(entry, "height")) {
        // Without this skip, an unconfirmed output would reach coin, whose kImmature would refuse
        // the whole look-up. An entry with no height at all is still passed on to coin.
        const auto h = integer(*height);
        if (!h || *h <= 0) continue;
      }
      auto record = co_await coin(node, id->get<std::string>(), static_cast<std::uint32_t>(*vout));
      // One refused coin ends the look-up, while an output that has been spent since the index
      // listed it is only left out.
      if (!record) co_return fail(record.error());
      if (!*record) continue;
      // This address was derived from the script in the raw transaction, so it tests the index's
      // claim independently of the entry's own address field.
      if ((**record)["address"] != address) co_return fail(std::string(kOtherAddress));
      // Measures the record as it will be serialised, raw transaction included. A 10 000-byte
      // transaction adds 20 000 hex characters for each of its outputs in the list.
      proof_bytes += (**record).dump().size();
      if (proof_bytes > kMaxProofBytes) co_return fail(std::string(kTooLarge));
      coins.push_back(std::move(**record));
    }
  }

  const auto after = co_await synced(node);
  if (!after) co_return fail(after.error());
  // Coins gathered on both sides of a new block could contradict each other, so the finished list
  // is discarded rather than returned.
  if (*after != *before) co_return fail(std::string(kMoved));
  Json answer = Json::object();
  answer["address"] = address;
  answer["coins"] = std::move(coins);
  co_return answer;
}

rt::Task<Result<Json>> history(ChainRpc node, std::string address) {
  const auto before = co_await synced(node);
  if (!before) co_return fail(before.error());
  auto ids = co_await rpc(node, "getaddresstxids", vezav::array_of(addresses_of(address), true));
  if (!ids) co_return fail(ids.error());
  // A single malformed id refuses the answer, since `used` is drawn from this list alone. An empty
  // array is valid and means the address was not used.
  if (!ids->is_array() || !std::ranges::all_of(*ids, [](const Json& id) { return lower_hex_id(id); }))
    co_return fail(std::string(kNoHistory));
  const auto after = co_await synced(node);
  if (!after) co_return fail(after.error());
  if (*after != *before) co_return fail(std::string(kMoved));
  Json answer = Json::object();
  answer["address"] = address;
  answer["used"] = !ids->empty();
  answer["synced"] = true;
  co_return answer;
}

rt::Task<server::Response> history_route(ChainRpc node, server::QueryMap query) {
  auto address = query_value(query, "address");
  if (!address || !mainnet_address(*address)) co_return bad();
  co_return response(co_await history(std::move(node), std::move(*address)));
}

rt::Task<server::Response> coins_route(ChainRpc node, server::QueryMap query) {
  auto address = query_value(query, "address");
  if (!address || !mainnet_address(*address)) co_return bad();
  co_return response(co_await public_coins(std::move(node), std::move(*address)));
}

rt::Task<server::Response> coin_route(ChainRpc node, server::QueryMap query) {
  auto id = query_value(query, "txid");
  if (!id || !lower_hex_text(*id)) co_return bad();
  const auto vout_text = query_value(query, "vout");
  // A missing vout and an unreadable one both end up empty here and get the same refusal.
  const auto vout = vout_text ? read_vout(*vout_text) : std::nullopt;
  if (!vout) co_return bad();
  if (auto ready = co_await synced(node); !ready) co_return response(fail(ready.error()));
  auto found = co_await coin(std::move(node), std::move(*id), *vout);
  if (!found) co_return response(fail(found.error()));
  // JSON null tells the phone that the output is spent or unknown, which is a normal answer and
  // distinct from a refusal.
  co_return response(*found ? std::move(**found) : Json(nullptr));
}

rt::Task<server::Response> transaction_route(ChainRpc node, server::QueryMap query) {
  auto id = query_value(query, "txid");
  if (!id || !lower_hex_text(*id)) co_return bad();
  if (auto ready = co_await synced(node); !ready) co_return response(fail(ready.error()));

  Json state = Json::object();
  state["txid"] = *id;
  // Captures `state` by reference, which holds because both live in this coroutine's frame. It
  // stamps the time when the result is known, not when the request came in.
  const auto finish = [&state](std::string_view kind, std::int64_t confirmations) {
    state["state"] = kind;
    state["confirmations"] = confirmations;
    state["checkedAt"] = network::now_ms();
    state["source"] = "Sablewick Desktop";
  };
  // Calls the node directly instead of through rpc, because the failure's code and message are
  // needed to tell an unknown transaction from a node that cannot look it up.
  auto found = co_await node("getrawtransaction", vezav::array_of(*id, true));
  // A node without its transaction index answers "unknown" for every
  // confirmed transaction; the phone could then pay a second time.
  if (!found && found.error().code == -5 && found.error().message.find("-txindex") == std::string::npos) {
    finish("unknown", 0);
    co_return response(state);
  }
  // Every other failure lands here, including code -5 with a message that mentions -txindex, so
  // the phone sees an error and not "unknown".
  if (!found) co_return response(fail(std::string(kNoTransactionIndex)));
  if (found->is_null()) {
    finish("unknown", 0);
    co_return response(state);
  }
  const Json* named = member(*found, "txid");
  if (named == nullptr || !named->is_string() || *named != *id) co_return response(fail(std::string(kHashMismatch)));
  const Json* raw = member(*found, "hex");
  const auto recomputed = txid(raw != nullptr && raw->is_string() ? raw->get_ref<const std::string&>() : "");
  if (!recomputed) co_return response(fail(recomputed.error()));
  // The txid field only repeats what the node claims; this check proves that the returned bytes
  // really hash to the requested id.
  if (*recomputed != *id) co_return response(fail(std::string(kHashMismatch)));
  const Json* count = member(*found, "confirmations");
  // A missing count is read as 0 and leads to "mempool", unlike in coin, where it is a refusal. A
  // count that is present but negative, such as -1, or not an integer is reported as a conflict.
  const auto confirmations = count ? integer(*count) : std::optional<std::int64_t>(0);
  if (!confirmations || *confirmations < 0) co_return response(fail(std::string(kConflict)));
  if (*confirmations == 0) {
    finish("mempool", 0);
    co_return response(state);
  }
  const Json* block = member(*found, "blockhash");
  if (block == nullptr || !lower_hex_id(*block)) co_return response(fail(std::string(kNoBlockHash)));
  finish("confirmed", *confirmations);
  state["blockhash"] = *block;
  co_return response(state);
}

rt::Task<server::Response> asset_route(ChainRpc node, server::QueryMap query) {
  auto name = query_value(query, "name");
  if (!name || !asset_name(*name)) co_return bad();
  if (auto ready = co_await synced(node); !ready) co_return response(fail(ready.error()));
  auto data = co_await rpc(node, "getassetdata", vezav::array_of(*name));
  if (!data) co_return response(fail(data.error()));
  // An asset the node does not know is answered with JSON null, not with an error.
  if (data->is_null()) co_return response(Json(nullptr));

  const Json* units_value = member(*data, "units");
  const auto units = units_value ? integer(*units_value) : std::nullopt;
  if (!units || *units < 0 || *units > 8) co_return response(fail(std::string(kNoUnits)));
  const Json* amount = member(*data, "amount");
  if (!finite_non_negative(amount)) co_return response(fail(std::string(kNoAmount)));
  const Json* ipfs = member(*data, "ipfs_hash");
  // A missing or non-text hash becomes empty text and is passed on as such; only one longer than
  // 80 characters is refused below.
  const std::string ipfs_hash = ipfs != nullptr && ipfs->is_string() ? ipfs->get<std::string>() : "";
  const Json* named = member(*data, "name");
  if (named == nullptr || !named->is_string() || *named != *name || ipfs_hash.size() > 80)
    co_return response(fail(std::string(kOtherAsset)));
  const Json* reissuable = member(*data, "reissuable");
  bool can_reissue = false;
  // Both a boolean and the numbers 0 and 1 are accepted, and the phone always gets a boolean. A
  // missing flag or a value such as 2 is refused rather than taken as false.
  if (reissuable != nullptr && reissuable->is_boolean()) {
    can_reissue = reissuable->get<bool>();
  } else if (const auto flag = reissuable ? integer(*reissuable) : std::nullopt; flag && (*flag == 0 || *flag == 1)) {
    can_reissue = *flag == 1;
  } else {
    co_return response(fail(std::string(kOtherAsset)));
  }

  Json answer = Json::object();
  answer["name"] = *name;
  answer["units"] = *units;
  answer["amount"] = amount->get<double>();
  answer["reissuable"] = can_reissue;
  answer["ipfs_hash"] = ipfs_hash;
  co_return response(answer);
}

namespace {

using Until = std::chrono::steady_clock::time_point;

// The handlers are plain functions of their arguments: a coroutine lambda
// that captured would outlive its captures once the table is copied.
std::vector<Route> routes(std::optional<ChainRpc> network_node) {
  std::vector<Route> table;
  if (network_node) {
    // The supplied node is captured by copy, so the table owns it; the request's deadline is not
    // used on this path.
    table.push_back({"/api/network", [node = *network_node](server::QueryMap, Until) { return network::snapshot(node); }});
  } else {
    table.push_back({"/api/network", [](server::QueryMap, Until until) { return network::snapshot(Local(until)); }});
  }
  // This lambda may itself be a coroutine because it captures nothing.
  table.push_back({"/api/capabilities", [](server::QueryMap, Until) -> rt::Task<server::Response> {
                     co_return capabilities();
                   }});
  // Moving the query into the route's by-value parameter hands it to the coroutine's frame, so it
  // outlives this call.
  table.push_back({"/api/chain/history",
                   [](server::QueryMap q, Until until) { return history_route(Local(until), std::move(q)); }});
  table.push_back({"/api/chain/coins",
                   [](server::QueryMap q, Until until) { return coins_route(Local(until), std::move(q)); }});
  table.push_back({"/api/chain/coin",
                   [](server::QueryMap q, Until until) { return coin_route(Local(until), std::move(q)); }});
  table.push_back({"/api/chain/transaction",
                   [](server::QueryMap q, Until until) { return transaction_route(Local(until), std::move(q)); }});
  table.push_back({"/api/chain/asset",
                   [](server::QueryMap q, Until until) { return asset_route(Local(until), std::move(q)); }});
  return table;
}

}  // namespace

std::vector<Route> router_with_rpc(ChainRpc node) {
  return routes(std::move(node));
}

std::vector<Route> router() {
  return routes(std::nullopt);
}

}  // namespace companion
