/*
 * Builds, funds, signs and merges raw transactions passed around as hex, so no draft is kept
 * between calls. A caller usually goes from createrawtransaction to fundrawtransaction to
 * signrawtransaction, and combinerawtransaction joins copies signed in different places. Funding
 * reads the wallet, the ledger and the chain tip, while signing looks up the spent coins in the
 * ledger and their keys in the wallet. Bad input ends a call with a refusal that carries an RPC
 * code. None of these methods commits a transaction, so a funded draft leaves its coins unspent in
 * the ledger.
 */
#include "drafts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "common/hex.h"
#include "keys.h"
#include "methods.h"
#include "spendcheck.h"
#include "tx.h"
#include "wallet.h"

namespace drafts {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;
namespace arg = methods::arg;

using node::refuse;

// The hash type a signing request names: "ALL", "NONE" or "SINGLE", each
// optionally with "|ANYONECANPAY".
std::optional<std::uint32_t> hash_type_of(std::string_view text) {
  // The suffix is cut off first and kept as a flag, so "SINGLE|ANYONECANPAY" leaves "SINGLE" and
  // returns both values or-ed together. The strict size comparison leaves a bare "|ANYONECANPAY"
  // whole, and it then matches no base type. Matching is case-sensitive.
  std::uint32_t anyone = 0;
  constexpr std::string_view kAnyone = "|ANYONECANPAY";
  if (text.size() > kAnyone.size() && text.substr(text.size() - kAnyone.size()) == kAnyone) {
    anyone = spendcheck::kSighashAnyoneCanPay;
    text.remove_suffix(kAnyone.size());
  }
  if (text == "ALL") return spendcheck::kSighashAll | anyone;
  if (text == "NONE") return spendcheck::kSighashNone | anyone;
  if (text == "SINGLE") return spendcheck::kSighashSingle | anyone;
  return std::nullopt;
}

// Puts a single length byte before the data. In script that form is a direct push for 1 to 75
// bytes only, which covers a DER signature with its type byte and a public key. Longer data would
// need a push opcode.
codec::Bytes push(std::span<const std::uint8_t> data) {
  codec::Bytes out;
  out.reserve(data.size() + 1);
  out.push_back(static_cast<std::uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

Reply createrawtransaction(Node& n, const Json& p) {
  // A missing parameter becomes null here, so it is refused by the same type check as a wrong one.
  const Json inputs = p.size() > 0 ? p[0] : Json();
  const Json outputs = p.size() > 1 ? p[1] : Json();
  if (!inputs.is_array())
    return refuse(code::kType, "Expected type array, got " + std::string(inputs.type_name()));
  if (!outputs.is_object())
    return refuse(code::kType, "Expected type object, got " + std::string(outputs.type_name()));
  TAKE(lock_time, arg::integer(p, 2, 0));
  // The range is checked before the cast to 32 bits, which would otherwise wrap a larger number
  // into a different lock time.
  if (lock_time < 0 || lock_time > 0xFFFFFFFFLL)
    return refuse(code::kInvalidParameter, "Invalid parameter, locktime out of range");
  tx::Transaction t;
  t.lock_time = static_cast<std::uint32_t>(lock_time);
  for (const auto& in : inputs) {
    if (!in.is_object()) return refuse(code::kInvalidParameter, "Invalid parameter, expected object");
    const Json txid = in.value("txid", Json());
    const auto hash = txid.is_string() ? codec::from_reversed_hex(txid.get<std::string>()) : std::nullopt;
    if (!hash) return refuse(code::kInvalidParameter, "txid must be hexadecimal string");
    const Json vout = in.value("vout", Json());
    if (!vout.is_number_integer())
      return refuse(code::kInvalidParameter, "Invalid parameter, missing vout key");
    // Index 0 is valid, as it names the first output of the transaction. The outpoint is not
    // looked up in the ledger, so a draft may spend a coin this node does not know.
    if (vout.get<std::int64_t>() < 0 || vout.get<std::int64_t>() > 0xFFFFFFFFLL)
      return refuse(code::kInvalidParameter, "Invalid parameter, vout must be positive");
    tx::Input input;
    input.prevout.hash = *hash;
    input.prevout.index = static_cast<std::uint32_t>(vout.get<std::int64_t>());
    // A lock time has no effect when every input carries the final sequence 0xFFFFFFFF, so a
    // non-zero lock time lowers the default by one.
    input.sequence = lock_time != 0 ? 0xFFFFFFFEU : 0xFFFFFFFFU;
    // A sequence given by the caller replaces the default, even when it is the final one beside a
    // lock time.
    if (in.contains("sequence")) {
      const Json seq = in["sequence"];
      if (!seq.is_number_integer() || seq.get<std::int64_t>() < 0 || seq.get<std::int64_t>() > 0xFFFFFFFFLL)
        return refuse(code::kInvalidParameter, "Invalid parameter, sequence number is out of range");
      input.sequence = static_cast<std::uint32_t>(seq.get<std::int64_t>());
    }
    t.inputs.push_back(std::move(input));
  }
  std::vector<std::string> seen;
  for (const auto& [addr, value] : outputs.items()) {
    if (addr == "data") {
      // A record output: OP_RETURN with the bytes pushed once, worth nothing.
      const auto data = value.is_string() ? hex::decode(value.get<std::string>()) : std::nullopt;
      if (!data) return refuse(code::kInvalidParameter, "Data must be hexadecimal string");
      // 80 bytes are accepted and 81 are refused.
      if (data->size() > 80) return refuse(code::kInvalidParameter, "Invalid parameter, data too large");
      t.outputs.push_back(tx::Output{0, tx::null_data(*data)});
      continue;
    }
    const auto to = address::decode(n.network(), addr);
    if (!to) return refuse(code::kInvalidAddress, "Invalid Ravencoin address: " + addr);
    if (std::find(seen.begin(), seen.end(), addr) != seen.end())
      return refuse(code::kInvalidParameter, "Invalid parameter, duplicated address: " + addr);
    // Recorded before the kind of value is known, so coin and asset outputs share one duplicate
    // check. The "data" key never gets here.
    seen.push_back(addr);
    if (value.is_object()) {
      // {"transfer": {"NAME": qty, ...}}: one asset output per name, in order.
      const auto what = value.find("transfer");
      // The object must hold the "transfer" key and nothing else. The end test comes before the
      // iterator is dereferenced.
      if (value.size() != 1 || what == value.end() || !what->is_object() || what->empty())
        return refuse(code::kInvalidParameter, "Invalid parameter, unknown output kind for " + addr);
      if (to->script)
        return refuse(code::kInvalidParameter, "Invalid parameter, assets go to key-hash addresses");
      for (const auto& [name, qty] : what->items()) {
        const auto units = amount::from_json(qty);
        if (!units || *units <= 0) return refuse(code::kType, "Invalid amount for asset " + name);
        // The coin value is zero because the quantity travels in the script. Two asset names under
        // one address give two outputs.
        t.outputs.push_back(tx::Output{0, tx::asset_transfer(to->hash, name, *units)});
      }
      continue;
    }
    // The value is wrapped in a one-element array so that the positional parameter reader can
    // parse it. Zero passes the check below, a negative amount does not.
    TAKE(sats, arg::amount(Json::array({value}), 0));
    if (sats < 0) return refuse(code::kType, "Amount out of range");
    t.outputs.push_back(tx::Output{sats, tx::pay_to(*to)});
  }
  return hex::encode(tx::serialize(t));
}

Reply fundrawtransaction(Node& n, const Json& p) {
  TAKE(text, arg::text(p, 0));
  const auto raw = hex::decode(text);
  const auto draft = raw ? tx::parse_draft(*raw) : std::nullopt;
  if (!draft) return refuse(code::kDeserialization, "TX decode failed");
  // The draft's outputs become the payments to fund, and its inputs become preset coins that the
  // selection has to include.
  wallet::SendRequest request;
  request.outputs = draft->outputs;
  for (const auto& input : draft->inputs)
    request.preset.push_back(input.prevout);
  request.sign = false;
  std::optional<std::int64_t> change_position;
  const Json options = p.size() > 1 ? p[1] : Json();
  // Null and boolean options are accepted and change nothing; any other value that is not an
  // object is refused at the end of this chain.
  if (options.is_object()) {
    for (const auto& [key, value] : options.items()) {
      if (key == "changeAddress") {
        const auto change =
            value.is_string() ? address::decode(n.network(), value.get<std::string>()) : std::nullopt;
        if (!change) return refuse(code::kInvalidAddress, "changeAddress must be a valid ravencoin address");
        request.change_to = value.get<std::string>();
      } else if (key == "changePosition") {
        // The upper bound is inclusive because the change adds one output: with two draft outputs,
        // position 2 puts it last.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
            value.get<std::int64_t>() > static_cast<std::int64_t>(draft->outputs.size()))
          return refuse(code::kInvalidParameter, "changePosition out of bounds");
        change_position = value.get<std::int64_t>();
      } else if (key == "lockUnspents" || key == "includeWatching" || key == "reserveChangeKey") {
        // These three are checked for their type only and do not reach the request.
        if (!value.is_boolean()) return refuse(code::kType, "Expected type bool for " + key);
      } else if (key == "feeRate") {
        if (!amount::from_json(value)) return refuse(code::kType, "Invalid amount");
      } else if (key == "subtractFeeFromOutputs") {
        if (!value.is_array()) return refuse(code::kType, "Expected type array for subtractFeeFromOutputs");
        for (const auto& i : value) {
          // Here the bound is exclusive, unlike changePosition, because the index must name an
          // output the draft already has.
          if (!i.is_number_integer() || i.get<std::int64_t>() < 0 ||
              i.get<std::int64_t>() >= static_cast<std::int64_t>(draft->outputs.size()))
            return refuse(code::kInvalidParameter, "Invalid parameter, value out of range");
          request.subtract_from.push_back(static_cast<std::size_t>(i.get<std::int64_t>()));
        }
      } else {
        return refuse(code::kInvalidParameter, "Unexpected key " + key);
      }
    }
  } else if (!options.is_null() && !options.is_boolean()) {
    return refuse(code::kType, "Expected type object, got " + std::string(options.type_name()));
  }
  auto& s = n.state;
  auto built = wallet::build_send(s.wallet, s.ledger, s.chain.tip(), request, n.now());
  if (!built) {
    if (built.error() == wallet::SendFailure::keypool)
      return refuse(code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first");
    if (built.error() == wallet::SendFailure::fee_exceeds_amount)
      return refuse(code::kWallet, "The transaction amount is too small to pay the fee");
    return refuse(code::kWallet, "Insufficient funds");
  }
  tx::Transaction funded = std::move(*built);
  // The draft's own inputs stay as the draft has them, first and in order.
  for (std::size_t i = 0; i < draft->inputs.size() && i < funded.inputs.size(); ++i)
    funded.inputs[i].sequence = draft->inputs[i].sequence;
  // The change is the one output the draft did not have.
  std::int64_t changepos = -1;
  // An output count equal to the draft's means there is no change, and changepos stays -1.
  if (funded.outputs.size() > draft->outputs.size()) {
    std::size_t at = 0;
    // Finds the first place where the scripts differ. For a draft [A, B] funded as [A, C, B] it
    // stops at 1; for [A, B, C] it runs off the draft and gives 2. Values are not compared, since
    // taking the fee out of an output changes its value.
    while (at < draft->outputs.size() && funded.outputs[at].script == draft->outputs[at].script)
      ++at;
    changepos = static_cast<std::int64_t>(at);
    if (change_position && *change_position != changepos) {
      // The change is copied before the erase invalidates it. The requested position counts in the
      // list without the change, so moving C in [A, B, C] to position 0 gives [C, A, B].
      const tx::Output change = funded.outputs[at];
      funded.outputs.erase(funded.outputs.begin() + static_cast<std::ptrdiff_t>(at));
      funded.outputs.insert(funded.outputs.begin() + static_cast<std::ptrdiff_t>(*change_position), change);
      changepos = *change_position;
    }
  }
  // What the chosen inputs pay beyond the outputs is the fee.
  std::int64_t in = 0;
  // The ledger keeps transaction ids as text in reversed byte order, so the hash is converted
  // before comparing. For example, inputs of 10 and 5 against outputs of 14.99 report a fee of
  // 0.01.
  for (const auto& input : funded.inputs) {
    const std::string prev = codec::reversed_hex(input.prevout.hash);
    for (const auto& c : s.ledger.coins()) {
      if (c.txid == prev && c.vout == input.prevout.index) in += c.amount;
    }
  }
  std::int64_t out = 0;
  for (const auto& o : funded.outputs)
    out += o.value;
  return Json{{"hex", hex::encode(tx::serialize(funded))},
              {"fee", amount::to_json(in - out)},
              {"changepos", changepos}};
}

Reply signrawtransaction(Node& n, const Json& p) {
  TAKE(text, arg::text(p, 0));
  const auto raw = hex::decode(text);
  auto parsed = raw ? tx::parse(*raw) : std::nullopt;
  if (!parsed) return refuse(code::kDeserialization, "TX decode failed");
  const Json prevtxs = p.size() > 1 ? p[1] : Json();
  // prevtxs is checked for its type only; the coins' scripts come from the ledger. An empty
  // privkeys list below counts as none.
  if (!prevtxs.is_null() && !prevtxs.is_array())
    return refuse(code::kType, "Expected type array, got " + std::string(prevtxs.type_name()));
  const Json privkeys = p.size() > 2 ? p[2] : Json();
  if (!privkeys.is_null() && !privkeys.is_array())
    return refuse(code::kType, "Expected type array, got " + std::string(privkeys.type_name()));
  if (privkeys.is_array() && !privkeys.empty())
    return refuse(code::kInvalidParameter, "This node signs with its wallet's keys only");
  TAKE(type_text, arg::text(p, 3, "ALL"));
  const auto hash_type = hash_type_of(type_text);
  if (!hash_type) return refuse(code::kInvalidParameter, "Invalid sighash param");
  // The wallet is checked after the parameters, so a malformed request gets its own error even
  // while the wallet is locked.
  if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
  auto& t = *parsed;
  // First pass: sign what the wallet can. An input without a known coin is skipped here and
  // reported by the second pass.
  for (std::size_t i = 0; i < t.inputs.size(); ++i) {
    const auto* coin = n.state.ledger.coin(t.inputs[i].prevout);
    if (coin == nullptr) continue;
    const auto key = n.state.wallet.private_key(coin->address);
    if (!key) continue;  // somebody else's input keeps what it carries
    const auto script = hex::decode(coin->script).value_or(codec::Bytes{});
    codec::Bytes sig = keys::sign_der(*key, spendcheck::signature_hash(t, i, script, *hash_type));
    // The type byte follows the signature because script verification reads it from there. It must
    // be the same type that went into the hash above.
    sig.push_back(static_cast<std::uint8_t>(*hash_type));
    codec::Bytes script_sig = push(sig);
    const codec::Bytes pub = push(keys::public_key(*key));
    script_sig.insert(script_sig.end(), pub.begin(), pub.end());
    // Signature first, then public key, is the order a pay-to-public-key-hash script expects. Any
    // script the input carried before is replaced.
    t.inputs[i].script_sig = std::move(script_sig);
  }
  Json errors = Json::array();
  // Second pass: judge every input after all signing is done, including those signed elsewhere.
  // One refused input makes the whole answer incomplete.
  for (std::size_t i = 0; i < t.inputs.size(); ++i) {
    const auto* coin = n.state.ledger.coin(t.inputs[i].prevout);
    std::optional<std::string> refused;
    if (coin == nullptr) {
      refused = "Input not found or already spent";
    } else {
      refused = spendcheck::refuse_input(t, i, hex::decode(coin->script).value_or(codec::Bytes{}));
    }
    if (!refused) continue;
    errors.push_back(Json{{"txid", codec::reversed_hex(t.inputs[i].prevout.hash)},
                          {"vout", t.inputs[i].prevout.index},
                          {"scriptSig", hex::encode(t.inputs[i].script_sig)},
                          {"sequence", t.inputs[i].sequence},
                          {"error", *refused}});
  }
  Json out{{"hex", hex::encode(tx::serialize(t))}, {"complete", errors.empty()}};
  // The key is left out when nothing failed. "complete" was already computed, so moving the list
  // away does not affect it.
  if (!errors.empty()) out["errors"] = std::move(errors);
  return out;
}

Reply combinerawtransaction(Node&, const Json& p) {
  const Json texts = p.size() > 0 ? p[0] : Json();
  if (!texts.is_array())
    return refuse(code::kType, "Expected type array, got " + std::string(texts.type_name()));
  if (texts.empty()) return refuse(code::kDeserialization, "Missing transactions");
  std::vector<tx::Transaction> variants;
  // One text that does not decode refuses the whole call, since skipping it would hide a missing
  // signature.
  for (const auto& one : texts) {
    const auto raw = one.is_string() ? hex::decode(one.get<std::string>()) : std::nullopt;
    auto parsed = raw ? tx::parse(*raw) : std::nullopt;
    if (!parsed) return refuse(code::kDeserialization, "TX decode failed");
    variants.push_back(std::move(*parsed));
  }
  // The first is the transaction; an input it leaves unsigned takes the
  // signature script of the first variant that signed the same outpoint at
  // the same place.
  tx::Transaction merged = variants.front();
  // If the first copy signs input 0 and the second signs input 1, the result carries both. Scripts
  // are copied without being verified; signrawtransaction is what checks them.
  for (std::size_t i = 0; i < merged.inputs.size(); ++i) {
    auto& in = merged.inputs[i];
    if (!in.script_sig.empty()) continue;
    for (std::size_t v = 1; v < variants.size(); ++v) {
      const auto& other = variants[v].inputs;
      // The size test comes first because a variant may have fewer inputs than the first one.
      if (i < other.size() && other[i].prevout == in.prevout && !other[i].script_sig.empty()) {
        in.script_sig = other[i].script_sig;
        break;
      }
    }
  }
  return hex::encode(tx::serialize(merged));
}


}  // namespace drafts
