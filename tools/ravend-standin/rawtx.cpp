/*
 * Turns transactions into the JSON the node shows, starting either from one the ledger holds or
 * from raw bytes the caller passes in. A ledger lookup by id ends in the stored hex or in the
 * decoded form, which parses that hex again and adds block facts from the chain. Both decoding
 * paths meet in put_sides, which lays out inputs and outputs and has script_pubkey describe each
 * output's script. The node's state is only read here, so nothing needs saving after these calls.
 */
#include "rawtx.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "address.h"
#include "amount.h"
#include "codec.h"
#include "common/hex.h"
#include "keys.h"
#include "methods.h"
#include "tx.h"
#include "wallet.h"

namespace rawtx {

namespace {

using node::Node;
using node::Reply;

// The opcodes for 1 to 16 are consecutive bytes, so a count is the byte minus kOp1 plus 1: 0x53
// gives 3.
constexpr std::uint8_t kOp1 = 0x51;
constexpr std::uint8_t kOp16 = 0x60;
constexpr std::uint8_t kOpCheckMultisig = 0xae;

// A bare multisig script "m <keys> n OP_CHECKMULTISIG": m and the keys.
struct Multisig {
  int required = 0;
  std::vector<std::span<const std::uint8_t>> keys;
};

// Reads the counts from both ends and the keys between them. A 2-of-3 script with 33-byte keys has
// 1 + 3 * 34 + 2 = 105 bytes: s[0] is 0x52, the keys fill positions 1 to 102, and end is 103. The
// returned keys are views into `s`, so the script's bytes must outlive the result.
std::optional<Multisig> read_multisig(std::span<const std::uint8_t> s) {
  // The size test must come first: it keeps s.back(), s[s.size() - 2] and the unsigned subtraction
  // for `end` within range.
  if (s.size() < 3 || s.back() != kOpCheckMultisig) return std::nullopt;
  if (s[0] < kOp1 || s[0] > kOp16) return std::nullopt;
  const std::uint8_t n_op = s[s.size() - 2];
  if (n_op < kOp1 || n_op > kOp16) return std::nullopt;
  Multisig m;
  m.required = s[0] - kOp1 + 1;
  std::size_t i = 1;
  const std::size_t end = s.size() - 2;
  while (i < end) {
    const std::size_t len = s[i];
    // The length byte is also the push opcode. A key has to finish by `end`, or it would swallow
    // the key count and the final opcode; the test also keeps subspan within the script.
    if ((len != 33 && len != 65) || i + 1 + len > end) return std::nullopt;
    m.keys.push_back(s.subspan(i + 1, len));
    i += 1 + len;
  }
  const auto count = static_cast<int>(m.keys.size());
  // The key count in the script must match the keys found. Since it is at least 1, a script
  // without keys fails here too.
  if (count != n_op - kOp1 + 1 || m.required > count) return std::nullopt;
  return m;
}

Json script_pubkey(const Node& n, std::span<const std::uint8_t> script) {
  Json spk = Json::object();
  spk["asm"] = tx::script_asm(script);
  spk["hex"] = hex::encode(script);
  // A script with a single destination, with or without an asset, is settled here; multisig is
  // tried only after this.
  if (const auto d = tx::read_script(script)) {
    spk["reqSigs"] = 1;
    spk["type"] = tx::script_type(script);
    if (d->asset) spk["asset"] = {{"name", *d->asset}, {"amount", amount::to_json(d->asset_amount)}};
    spk["addresses"] = Json::array({address::encode(n.network(), d->to.hash, d->to.script)});
    return spk;
  }
  if (const auto m = read_multisig(script)) {
    // Each key stands for its own key-hash address, as the node lists them.
    Json addresses = Json::array();
    // Addresses follow script order, and a key listed twice gives its address twice.
    for (const auto key : m->keys)
      addresses.push_back(address::encode(n.network(), keys::hash160(key), false));
    spk["reqSigs"] = m->required;
    spk["type"] = "multisig";
    spk["addresses"] = std::move(addresses);
    return spk;
  }
  // Any other script gets only its type, with no "reqSigs" or "addresses" key.
  spk["type"] = tx::script_type(script);
  return spk;
}

// Scans the coins until one matches. The comparison is exact, so the id must be in the ledger's
// own letter case.
bool has_unspent_output(const Node& n, const std::string& txid) {
  const auto& coins = n.state.ledger.coins();
  return std::any_of(coins.begin(), coins.end(), [&](const ledger::Coin& c) { return c.txid == txid; });
}

}  // namespace

std::string lower_hex(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

namespace {

// The inputs and outputs as the node lists them.
void put_sides(const Node& n, const tx::Transaction& parsed, Json& j) {
  Json vin = Json::array();
  Json vout = Json::array();
  const bool coinbase = tx::is_coinbase(parsed);
  for (const auto& in : parsed.inputs) {
    Json entry = Json::object();
    if (coinbase) {
      // A coinbase spends nothing: no txid, no vout.
      entry["coinbase"] = hex::encode(in.script_sig);
    } else {
      // Transaction ids are written in the reverse of their serialized byte order.
      entry["txid"] = codec::reversed_hex(in.prevout.hash);
      entry["vout"] = in.prevout.index;
      entry["scriptSig"] = {{"asm", tx::script_asm(in.script_sig)}, {"hex", hex::encode(in.script_sig)}};
    }
    entry["sequence"] = in.sequence;
    vin.push_back(std::move(entry));
  }
  for (std::size_t i = 0; i < parsed.outputs.size(); ++i) {
    const auto& out = parsed.outputs[i];
    Json entry = Json::object();
    entry["value"] = amount::to_json(out.value);
    entry["n"] = i;
    entry["scriptPubKey"] = script_pubkey(n, out.script);
    vout.push_back(std::move(entry));
  }
  j["vin"] = std::move(vin);
  j["vout"] = std::move(vout);
}

}  // namespace

// Stored hex that cannot be decoded is treated as empty bytes. If parsing yields nothing, version
// and locktime are 0 and both lists are empty, so callers still find the same keys.
Json decoded(const Node& n, const ledger::Tx& t) {
  const auto bytes = hex::decode(t.hex).value_or(codec::Bytes{});
  const auto parsed = tx::parse(bytes);
  Json j = Json::object();
  j["hex"] = t.hex;
  j["txid"] = t.txid;
  j["hash"] = t.txid;
  j["size"] = t.size();
  j["vsize"] = t.size();
  j["version"] = parsed ? parsed->version : 0;
  j["locktime"] = parsed ? parsed->lock_time : 0u;
  if (parsed) {
    put_sides(n, *parsed, j);
  } else {
    j["vin"] = Json::array();
    j["vout"] = Json::array();
  }
  // A mempool transaction has no block, so these keys are left out rather than set to null.
  if (t.height != ledger::kMempool) {
    const std::int64_t tip = n.state.chain.tip();
    j["blockhash"] = n.state.chain.hash_of(t.height);
    j["confirmations"] = wallet::confirmations(t.height, tip);
    j["time"] = n.state.chain.time_of(t.height);
    j["blocktime"] = n.state.chain.time_of(t.height);
  }
  return j;
}

Reply decoderawtransaction(Node& n, const Json& p) {
  TAKE(text, methods::arg::text(p, 0));
  const auto raw = hex::decode(text);
  // A draft without inputs yet decodes too, as the node's does.
  const auto parsed = raw ? tx::parse_draft(*raw) : std::nullopt;
  // Bad hex and bytes that do not parse get the same refusal. Past this point `raw` is known to
  // hold a value.
  if (!parsed) return node::refuse(node::code::kDeserialization, "TX decode failed");
  const std::string id = tx::txid(*raw);
  Json j = Json::object();
  j["txid"] = id;
  j["hash"] = id;
  j["version"] = parsed->version;
  j["size"] = raw->size();
  j["vsize"] = raw->size();
  j["locktime"] = parsed->lock_time;
  put_sides(n, *parsed, j);
  return j;
}

Reply getrawtransaction(Node& n, const Json& p) {
  TAKE(txid, methods::arg::text(p, 0));
  bool verbose = false;
  // A missing or null second parameter means plain hex. It may be a boolean or a number, where 0
  // means hex and any other number the decoded form.
  if (p.is_array() && p.size() > 1 && !p[1].is_null()) {
    if (p[1].is_boolean()) {
      verbose = p[1].get<bool>();
    } else {
      TAKE(level, methods::arg::integer(p, 1, 0));
      verbose = level != 0;
    }
  }
  const bool indexed = n.settings().txindex;
  const auto* t = n.state.ledger.find(lower_hex(txid));
  // Only what is in a block or in the mempool can be found; without the index
  // a block's transaction only while one of its outputs is unspent.
  const bool found = t != nullptr && t->status == ledger::Status::active &&
                     (t->height == ledger::kMempool || indexed || has_unspent_output(n, t->txid));
  // The error code is the same either way; only the text depends on the index, pointing to
  // -txindex when it is off.
  if (!found) {
    return node::refuse(node::code::kInvalidAddress,
                        indexed ? "No such mempool or blockchain transaction. Use gettransaction for wallet "
                                  "transactions."
                                : "No such mempool transaction. Use -txindex to enable blockchain transaction "
                                  "queries. Use gettransaction for wallet transactions.");
  }
  if (!verbose) return Json(t->hex);
  return decoded(n, *t);
}

}  // namespace rawtx
