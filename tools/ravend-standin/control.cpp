/*
 * Answers the control calls that reshape a running node's state and decide how its other requests
 * are treated. Control::call folds the parameters into one object with args_of, picks a branch by
 * method name, and gives nullopt for a name it does not handle. Edits to the node run through
 * change_state or change_in_place, which save on success; the first also puts the old state back
 * on a refusal. Faults go from arm_fault into faults_ and are used up by take_fault. Holds, parked
 * requests and release share held_methods_ and parked_, which belong to the Control object and are
 * untouched by that rollback.
 */
#include "control.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "amount.h"
#include "common/hex.h"
#include "keys.h"
#include "methods.h"
#include "tx.h"

namespace control {
namespace {

using node::Node;
using node::Reply;
using node::RpcError;
namespace code = node::code;

// Gives std::unexpected rather than a Reply, so the same call can be returned from helpers with
// different value types, such as int_in and args_of.
std::unexpected<RpcError> refuse(std::string message) {
  return std::unexpected(RpcError{code::kInvalidParameter, std::move(message)});
}

struct ModeName {
  std::string_view name;
  Mode mode;
};
// The size is written out, so it has to grow with the list. A size larger than the list would
// leave entries with an empty name, and those would match a fault request that names no mode. The
// word "none" is missing on purpose: arm_fault handles it before looking here.
constexpr std::array<ModeName, 14> kModes{{
    {"hang", Mode::hang},
    {"close", Mode::close},
    {"not_json", Mode::not_json},
    {"truncated", Mode::truncated},
    {"http401", Mode::http401},
    {"error", Mode::error},
    {"no_message", Mode::no_message},
    {"no_result", Mode::no_result},
    {"null_result", Mode::null_result},
    {"array", Mode::array},
    {"commit_then_drop", Mode::commit_then_drop},
    {"delay", Mode::delay},
    {"result", Mode::result},
    {"empty_copy", Mode::empty_copy},
}};

// Names of the positional parameters a control accepts instead of one object.
std::vector<std::string> positional_names(const std::string& method) {
  // The order is the contract: ["getblock", "delay", 2] becomes {method: "getblock", mode:
  // "delay", times: 2}. A method not listed here yields no names, so args_of refuses bare
  // positional values for it, while a single object still works.
  if (method == "standin_fault") return {"method", "mode", "times"};
  if (method == "standin_hold" || method == "standin_release") return {"method"};
  if (method == "standin_pay") return {"address", "amount", "confirmations", "asset", "from"};
  if (method == "standin_mine") return {"blocks"};
  if (method == "standin_wallet") return {"words", "passphrase"};
  if (method == "standin_import") return {"privkey", "label"};
  if (method == "standin_drop") return {"txid"};
  if (method == "standin_message") return {"channel", "ipfs_hash", "time", "expire_time"};
  if (method == "standin_conflict") return {"txid", "mine"};
  if (method == "standin_sends") return {"address", "txids"};
  if (method == "standin_clock") return {"unix"};
  if (method == "standin_peers") return {"in", "out"};
  if (method == "standin_sync") return {"progress"};
  return {};
}

// Brings the accepted shapes down to one object: null and [] become {}, an object stays as it is,
// [{...}] is unwrapped, and other arrays are matched to positional_names by index.
std::expected<Json, RpcError> args_of(const std::string& method, const Json& params) {
  if (params.is_null()) return Json::object();
  if (params.is_object()) return params;
  if (!params.is_array()) return refuse("params must be an object or an array");
  if (params.empty()) return Json::object();
  // Tested before the names are applied, so a lone object is the argument set itself and never the
  // value of the first positional parameter.
  if (params.size() == 1 && params[0].is_object()) return params[0];
  const auto names = positional_names(method);
  // Also keeps names[i] in the loop below within bounds. Fewer values than names are fine: the
  // trailing keys stay absent and the handlers use their defaults.
  if (params.size() > names.size()) return refuse("too many parameters for " + method);
  Json out = Json::object();
  for (std::size_t i = 0; i < params.size(); ++i)
    out[names[i]] = params[i];
  return out;
}

// Both bounds are inclusive. A key that is present but null is not "missing"; it fails the integer
// test instead, and so does 5.0, which JSON holds as a floating-point number.
std::expected<std::int64_t, RpcError> int_in(const Json& args, const char* key, std::int64_t low,
                                             std::int64_t high) {
  if (!args.contains(key)) return refuse(std::string(key) + " is missing");
  const Json& v = args.at(key);
  // The type test has to come first: get on a string or an object would throw instead of giving a
  // refusal.
  if (!v.is_number_integer() || v.get<std::int64_t>() < low || v.get<std::int64_t>() > high) {
    return refuse(std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                  std::to_string(high));
  }
  return v.get<std::int64_t>();
}

// Takes the value itself, not the object and key as int_in does, so the caller checks presence
// first. Whole numbers pass too: 1 is a valid progress.
std::expected<double, RpcError> number_in(const Json& v, const char* key, double low, double high) {
  if (!v.is_number() || v.get<double>() < low || v.get<double>() > high) {
    return refuse(std::string(key) + " must be a number from " + std::to_string(low) + " to " +
                  std::to_string(high));
  }
  return v.get<double>();
}

// Callers hand in null for an absent key, so a missing amount takes the same path as a malformed
// one; what names the field in the refusal.
std::expected<std::int64_t, RpcError> amount_of(const Json& v, const std::string& what) {
  const auto sats = amount::from_json(v);
  if (!sats) return refuse(what + " must be an amount of RVN (at most eight decimals)");
  return *sats;
}

// Made in the shown form, 64 hex digits with the bytes reversed, so codec::from_reversed_hex can
// turn it back into the hash that an input refers to.
std::string random_txid() {
  return codec::reversed_hex(codec::random_bytes(32));
}

std::unexpected<RpcError> keypool_ran_out() {
  return std::unexpected(
      RpcError{code::kKeypoolRanOut, "Error: Keypool ran out, please call keypoolrefill first"});
}

// A new receiving address of the wallet.
std::expected<std::string, RpcError> new_address(Node& n, std::string label, bool change = false) {
  // The wallet signals that it has no key to give with a null pointer, which becomes the keypool
  // error here.
  const auto* key = n.state.wallet.add(std::move(label), change, n.now());
  if (key == nullptr) return keypool_ran_out();
  return key->address;
}

// The address that holds what a test puts straight into the wallet.
std::expected<std::string, RpcError> holding_address(Node& n) {
  // Takes the first key that is not for change, so repeated settings reuse one address; a new one
  // is made only when the wallet has none that fits.
  for (const auto& k : n.state.wallet.keys()) {
    if (!k.change && n.state.wallet.is_mine(k.address)) return k.address;
  }
  return new_address(n, "");
}

std::int64_t fee_one_in_one_out() {
  // The sum is 192, charged at kFeePerKb per 1000. Multiplying before dividing matters, since this
  // is integer arithmetic and an early division would drop the remainder.
  return (10 + 148 + 34) * wallet::kFeePerKb / 1000;
}

// Replaces the wallet's history instead of adding to it: an empty list clears it. A refusal at a
// later item leaves the earlier ones applied, so this relies on change_state to undo them.
std::expected<void, RpcError> set_transactions(Node& n, const Json& list) {
  if (!list.is_array()) return refuse("transactions must be an array");
  auto& s = n.state;
  // Goes by both directions, what the wallet sent and what pays it; transactions between strangers
  // stay. An output entry can be empty, hence the test of m before its address is read.
  s.ledger.drop_txs([&](const ledger::Tx& t) {
    return wallet::from_me(s.wallet, t) ||
           std::any_of(t.outputs.begin(), t.outputs.end(),
                       [&](const auto& m) { return m && s.wallet.is_mine(m->address); });
  });
  for (const auto& item : list) {
    if (!item.is_object()) return refuse("each transaction must be an object");
    const std::string category = item.value("category", "receive");
    const auto value = amount_of(item.value("amount", Json()), "amount");
    if (!value) return std::unexpected(value.error());
    const Json conf_json = item.value("confirmations", Json(0));
    // The upper limit is the depth of block 0: with the tip at 100, 101 confirmations is the most
    // there can be, and one more would give a negative height below.
    if (!conf_json.is_number_integer() || conf_json.get<std::int64_t>() < 0 ||
        conf_json.get<std::int64_t>() > s.chain.tip() + 1) {
      return refuse("confirmations must be an integer from 0 to the chain height + 1");
    }
    const auto confirmations = conf_json.get<std::int64_t>();
    const std::string asset = item.value("asset", "");
    if (category == "receive") {
      std::string to = item.value("address", "");
      // The label is used only when an address has to be made; with an address given it is
      // ignored.
      if (to.empty()) {
        const auto fresh = new_address(n, item.value("label", ""));
        if (!fresh) return std::unexpected(fresh.error());
        to = *fresh;
      }
      const auto paid = methods::pay_in(n, {to}, *value, asset, confirmations);
      if (!paid) return std::unexpected(paid.error());
    } else if (category == "send") {
      if (!asset.empty()) return refuse("sent assets cannot be set yet");
      const auto to = address::decode(n.network(), item.value("address", ""));
      if (!to) return refuse("a send needs a valid address");
      // Spend a coin of exactly amount + fee that the wallet had before its kept history.
      const auto key = new_address(n, "", true);
      if (!key) return std::unexpected(key.error());
      const auto own = address::decode(n.network(), *key);
      const std::string txid = random_txid();
      // The coin is put at height 0, so it counts as confirmed long before the send. It holds the
      // fee on top of the amount, and since the transaction has a single output of exactly the
      // amount, the difference is the fee.
      s.ledger.add_loose_coin(ledger::Coin{txid, 0, *key, hex::encode(tx::pay_to(*own)), "",
                                           *value + fee_one_in_one_out(), 0, false});
      tx::Transaction t;
      tx::Input in;
      // Inputs refer to a transaction by its raw hash, while the ledger's coins carry the shown,
      // reversed id, so the text is turned back here.
      in.prevout.hash = *codec::from_reversed_hex(txid);
      t.inputs.push_back(std::move(in));
      t.outputs.push_back(tx::Output{*value, tx::pay_to(*to)});
      // The tip itself has one confirmation: with the tip at 100, 1 gives height 100 and 6 gives
      // 95. Zero has no block, so it maps to the mempool marker.
      const auto height = confirmations == 0 ? ledger::kMempool : s.chain.tip() - confirmations + 1;
      if (!s.ledger.accept(t, n.network(), height, n.now())) return refuse("the send conflicts with another");
    } else {
      return refuse("category must be receive or send");
    }
  }
  return {};
}

// Swaps the wallet's confirmed RVN for a single coin of the wanted value, so the balance is exact
// whatever was there before.
std::expected<void, RpcError> set_balance(Node& n, std::int64_t value) {
  auto& s = n.state;
  const auto tip = s.chain.tip();
  // Kept are asset coins, coins still in the mempool, which set_unconfirmed governs, and coinbase
  // coins short of kCoinbaseMaturity, which cannot be spent yet.
  s.ledger.drop_coins([&](const ledger::Coin& c) {
    return c.asset.empty() && s.wallet.is_mine(c.address) && c.height != ledger::kMempool &&
           !(c.coinbase && wallet::confirmations(c.height, tip) < chain::kCoinbaseMaturity);
  });
  // The old coins are already gone, so zero needs no coin at all.
  if (value == 0) return {};
  const auto key = holding_address(n);
  if (!key) return std::unexpected(key.error());
  const auto decoded = address::decode(n.network(), *key);
  // Placed at the tip, the coin has one confirmation.
  s.ledger.add_loose_coin(
      ledger::Coin{random_txid(), 0, *key, hex::encode(tx::pay_to(*decoded)), "", value, tip, false});
  return {};
}

std::expected<void, RpcError> set_unconfirmed(Node& n, std::int64_t value) {
  auto& s = n.state;
  // Touches RVN coins in the mempool only. Coins that come from the wallet's own waiting sends,
  // such as their change, stay; coins paid by others, or with no transaction in the ledger, go.
  s.ledger.drop_coins([&](const ledger::Coin& c) {
    if (!c.asset.empty() || !s.wallet.is_mine(c.address) || c.height != ledger::kMempool) return false;
    const auto* t = s.ledger.find(c.txid);
    return t == nullptr || !wallet::from_me(s.wallet, *t);
  });
  if (value == 0) return {};
  const auto key = holding_address(n);
  if (!key) return std::unexpected(key.error());
  const auto decoded = address::decode(n.network(), *key);
  s.ledger.add_loose_coin(ledger::Coin{random_txid(), 0, *key, hex::encode(tx::pay_to(*decoded)), "", value,
                                       ledger::kMempool, false});
  return {};
}

// Replaces the wallet's asset holdings with the listed ones. Asset records in the ledger are only
// added or overwritten: a name left out of the list loses the wallet's coins but keeps its record.
std::expected<void, RpcError> set_assets(Node& n, const Json& assets) {
  if (!assets.is_object())
    return refuse("assets must be an object of name to {amount, units, reissuable, ipfs_hash}");
  auto& s = n.state;
  s.ledger.drop_coins([&](const ledger::Coin& c) { return !c.asset.empty() && s.wallet.is_mine(c.address); });
  for (const auto& [name, wanted] : assets.items()) {
    if (name.empty() || !wanted.is_object()) return refuse("asset " + name + " needs a name and an object");
    const auto value = amount_of(wanted.value("amount", Json(0)), "amount of " + name);
    if (!value) return std::unexpected(value.error());
    const Json units = wanted.value("units", Json(0));
    if (!units.is_number_integer() || units.get<int>() < 0 || units.get<int>() > 8) {
      return refuse("units of " + name + " must be 0 to 8");
    }
    // The smallest amount the asset's units allow, in hundred-millionths. With units 2 the loop
    // runs six times and step is 1,000,000: 1.5 (150,000,000) divides evenly, 1.234 (123,400,000)
    // leaves 400,000 and is refused. With units 8 step stays 1.
    std::int64_t step = 1;
    for (int k = units.get<int>(); k < 8; ++k)
      step *= 10;
    if (*value % step != 0) return refuse("amount of " + name + " has more decimals than its units allow");
    const Json reissuable = wanted.value("reissuable", Json(false));
    // Both the boolean and the integer form are taken; a nonzero integer counts as true when the
    // record is built.
    if (!reissuable.is_boolean() && !reissuable.is_number_integer())
      return refuse("reissuable of " + name + " must be 0/1");
    const Json ipfs = wanted.value("ipfs_hash", Json(""));
    if (!ipfs.is_string()) return refuse("ipfs_hash of " + name + " must be text");
    // The block the asset came in: the tip unless given; -1 keeps it waiting.
    const Json height = wanted.value("block_height", Json(s.chain.tip()));
    if (!height.is_number_integer() || height.get<std::int64_t>() < ledger::kMempool ||
        height.get<std::int64_t>() > s.chain.tip()) {
      return refuse("block_height of " + name + " must be -1 or a height up to the tip");
    }
    // Written before the zero test below, so an amount of 0 gives an asset that exists while the
    // wallet holds none of it.
    s.ledger.assets()[name] =
        ledger::Asset{*value,
                      units.get<int>(),
                      reissuable.is_boolean() ? reissuable.get<bool>() : reissuable.get<int>() != 0,
                      ipfs.get<std::string>(),
                      "",
                      height.get<std::int64_t>()};
    if (*value == 0) continue;
    const auto key = holding_address(n);
    if (!key) return std::unexpected(key.error());
    const auto decoded = address::decode(n.network(), *key);
    // The script carries the asset's name and amount, and the coin repeats them for the ledger. It
    // sits at the tip; block_height dates the asset's record only.
    s.ledger.add_loose_coin(ledger::Coin{random_txid(), 0, *key,
                                         hex::encode(tx::asset_transfer(decoded->hash, name, *value)), name,
                                         *value, s.chain.tip(), false});
  }
  return {};
}

// A new key needs an entry here as well as a branch in apply_set; without the entry the whole call
// is refused as unknown.
constexpr std::array<std::string_view, 19> kSetKeys{
    "clock",       "blocks",  "headers",       "tip_time",       "mediantime",   "verificationprogress",
    "peers",       "mempool", "networkhashps", "difficulty",     "transactions", "balance",
    "unconfirmed", "assets",  "encrypted",     "unlocked_until", "progress",     "passphrase",
    "reindex_held"};

// Applied in a fixed order so that, say, blocks move before transactions are dated.
std::expected<void, RpcError> apply_set(Node& n, const Json& a) {
  // Looks at all keys before anything changes, so a misspelt one is reported instead of being
  // silently skipped.
  for (const auto& [key, value] : a.items()) {
    if (std::find(kSetKeys.begin(), kSetKeys.end(), key) == kSetKeys.end())
      return refuse("unknown key " + key);
  }
  // Only validated here; the release itself is the last step of the function.
  if (a.contains("reindex_held")) {
    if (!a["reindex_held"].is_boolean() || a["reindex_held"].get<bool>())
      return refuse("reindex_held can only be set to false (a rebuild is held from the start)");
  }
  auto& c = n.state.chain;
  if (a.contains("clock")) {
    // An explicit null removes the override, which differs from leaving the key out: that keeps
    // whatever was set before.
    if (a["clock"].is_null()) {
      c.clock.reset();
    } else {
      const auto v = int_in(a, "clock", 0, 1LL << 40);
      if (!v) return std::unexpected(v.error());
      c.clock = *v;
    }
  }
  // Either key works alone: the other value is read from the present tip, so moving the height
  // keeps the tip's time and the reverse.
  if (a.contains("blocks") || a.contains("tip_time")) {
    std::int64_t height = c.tip();
    if (a.contains("blocks")) {
      const auto v = int_in(a, "blocks", 0, 100'000'000);
      if (!v) return std::unexpected(v.error());
      height = *v;
    }
    std::int64_t tip_time = c.time_of(c.tip());
    if (a.contains("tip_time")) {
      const auto v = int_in(a, "tip_time", 0, 1LL << 40);
      if (!v) return std::unexpected(v.error());
      tip_time = *v;
    }
    // When the chain gets shorter, the ledger first lets go of what lies above the new height,
    // while the chain still stands at the old tip.
    if (height < c.tip()) n.state.ledger.disconnect_above(height);
    c.rebase(height, tip_time);
    // Headers are raised to the new height but not lowered: going from 100 to 50 blocks leaves
    // headers at 100, like a node that still has blocks to fetch.
    c.headers = std::max(c.headers, height);
  }
  // Comes after the blocks step, so an explicit value wins over the one derived there, even when
  // it is lower than the height.
  if (a.contains("headers")) {
    const auto v = int_in(a, "headers", 0, 100'000'000);
    if (!v) return std::unexpected(v.error());
    c.headers = *v;
  }
  if (a.contains("mediantime")) {
    if (a["mediantime"].is_null()) {
      c.mediantime.reset();
    } else {
      const auto v = int_in(a, "mediantime", 0, 1LL << 40);
      if (!v) return std::unexpected(v.error());
      c.mediantime = *v;
    }
  }
  // Two spellings of one setting. If both are given, "progress" is applied last and wins; null
  // clears the override.
  for (const char* key : {"verificationprogress", "progress"}) {
    if (!a.contains(key)) continue;
    if (a[key].is_null()) {
      c.progress.reset();
      continue;
    }
    const auto v = number_in(a[key], key, 0, 1);
    if (!v) return std::unexpected(v.error());
    c.progress = *v;
  }
  if (a.contains("peers")) {
    const Json& p = a["peers"];
    if (!p.is_object()) return refuse("peers must be {in, out}");
    const auto in = int_in(p, "in", 0, 1000);
    const auto out = int_in(p, "out", 0, 1000);
    // The exact message from int_in is dropped in favour of one that shows the expected shape.
    if (!in || !out) return refuse("peers must be {in, out} with counts from 0 to 1000");
    // Optional: how many of the outbound peers are reached over IPv6, Tor and I2P.
    std::array<std::int64_t, 3> over{0, 0, 0};
    const std::array<const char*, 3> names{"ipv6", "onion", "i2p"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!p.contains(names[i])) continue;
      const auto v = int_in(p, names[i], 0, 1000);
      if (!v) return refuse("peers' transport counts must be counts from 0 to 1000");
      over[i] = *v;
    }
    // The three transports are a share of the outbound peers: with out 8, counts of 3, 4 and 2 add
    // up to 9 and are refused. A transport that is not given is set to 0, not kept.
    if (over[0] + over[1] + over[2] > *out) return refuse("peers' transport counts exceed out");
    c.peers_in = static_cast<int>(*in);
    c.peers_out = static_cast<int>(*out);
    c.peers_ipv6 = static_cast<int>(over[0]);
    c.peers_onion = static_cast<int>(over[1]);
    c.peers_i2p = static_cast<int>(over[2]);
  }
  if (a.contains("mempool")) {
    const Json& m = a["mempool"];
    if (!m.is_object() || !m.contains("size") || !m.contains("bytes"))
      return refuse("mempool must be {size, bytes}");
    const auto size = int_in(m, "size", 0, 1'000'000'000);
    const auto bytes = int_in(m, "bytes", 0, 1LL << 50);
    if (!size || !bytes) return refuse("mempool size and bytes must be counts");
    // The wallet's own waiting transactions count towards what the test asks for.
    c.foreign_mempool_count = std::max<std::int64_t>(0, *size - n.state.ledger.mempool_count());
    c.foreign_mempool_bytes = std::max<std::int64_t>(0, *bytes - n.state.ledger.mempool_bytes());
  }
  if (a.contains("networkhashps")) {
    const auto v = number_in(a["networkhashps"], "networkhashps", 0, 1e30);
    if (!v) return std::unexpected(v.error());
    c.networkhashps = *v;
  }
  if (a.contains("difficulty")) {
    const auto v = number_in(a["difficulty"], "difficulty", 0, 1e30);
    if (!v) return std::unexpected(v.error());
    c.difficulty = *v;
  }
  if (a.contains("transactions")) {
    if (auto done = set_transactions(n, a["transactions"]); !done) return done;
  }
  // Must follow the transactions: their receipts add coins of their own, and set_balance then
  // clears the confirmed ones so the total comes out as asked. The unconfirmed and assets steps
  // depend on the same order.
  if (a.contains("balance")) {
    const auto v = amount_of(a["balance"], "balance");
    if (!v) return std::unexpected(v.error());
    if (auto done = set_balance(n, *v); !done) return done;
  }
  if (a.contains("unconfirmed")) {
    const auto v = amount_of(a["unconfirmed"], "unconfirmed");
    if (!v) return std::unexpected(v.error());
    if (auto done = set_unconfirmed(n, *v); !done) return done;
  }
  if (a.contains("assets")) {
    if (auto done = set_assets(n, a["assets"]); !done) return done;
  }
  auto& w = n.state.wallet;
  // Checked even when nothing uses it, because value() further down would throw on a passphrase
  // that is not text. It takes effect only when an open wallet is being encrypted.
  if (a.contains("passphrase") && !a["passphrase"].is_string()) return refuse("passphrase must be text");
  if (a.contains("encrypted")) {
    if (!a["encrypted"].is_boolean()) return refuse("encrypted must be true or false");
    // Asking for the state the wallet is already in does nothing: an encrypted wallet keeps its
    // passphrase even if another is given. Decrypting can fail, because it needs the keys to be
    // known in this run.
    if (a["encrypted"].get<bool>() && !w.encrypted()) {
      w.encrypt(a.value("passphrase", std::string(kDefaultPassphrase)));
    } else if (!a["encrypted"].get<bool>() && w.encrypted() && !w.decrypt()) {
      return refuse("the wallet's keys are not known in this run: open it with walletpassphrase first");
    }
  }
  if (a.contains("unlocked_until")) {
    const auto v = int_in(a, "unlocked_until", 0, 1LL << 40);
    if (!v) return std::unexpected(v.error());
    // Only a time in the future opens the wallet, so only that needs the keys; 0 or a past time
    // locks it and passes without them.
    if (*v > n.now() && w.encrypted() && !w.secret_known())
      return refuse("the wallet's keys are not known in this run: open it with walletpassphrase first");
    w.unlocked_until = *v;
  }
  // Left until nothing can refuse any more: this acts on the node itself, and change_state puts
  // back only n.state.
  if (a.contains("reindex_held")) n.release_rebuild();
  return {};
}

// Runs a change on the live state; a refusal half-way puts the state back as it was.
Reply change_state(Node& n, const std::function<Reply()>& change) {
  // Copies the entire state on each call, successful or not. A change should look up its
  // references into n.state inside the callback, since a rollback replaces the whole object.
  node::State before = n.state;
  Reply reply = change();
  if (!reply) {
    n.state = std::move(before);
    return reply;
  }
  // Reached only on success, so a refused change is never written out.
  n.save();
  return reply;
}

// The same for a change that refuses only before it has touched anything: no
// copy of the state, which grows with the node's history, is taken.
Reply change_in_place(Node& n, const std::function<Reply()>& change) {
  Reply reply = change();
  if (reply) n.save();
  return reply;
}

}  // namespace

// An empty optional means the method is not handled here, which is different from a Reply that
// holds an error.
std::optional<Reply> Control::call(Node& n, const std::string& method, const Json& params) {
  // Parameters are read before the name is matched, so a name without a branch here can still be
  // refused for positional values. Call this with control names.
  const auto args = args_of(method, params);
  if (!args) return Reply(std::unexpected(args.error()));
  const Json& a = *args;

  if (method == "standin_fault") return arm_fault(a);
  if (method == "standin_hold") {
    if (!a.contains("method") || !a["method"].is_string())
      return Reply(refuse("standin_hold needs {method}"));
    const auto m = a["method"].get<std::string>();
    // Holding a method twice leaves one entry. The name "*" is stored like any other, and holds()
    // treats it as a match for all methods.
    if (std::find(held_methods_.begin(), held_methods_.end(), m) == held_methods_.end())
      held_methods_.push_back(m);
    return Reply(Json(nullptr));
  }
  if (method == "standin_release") return release(a);
  // Counts requests that are waiting, not the methods on hold.
  if (method == "standin_held") return Reply(Json(parked_.size()));
  if (method == "standin_requests") return Reply(requests_);
  if (method == "standin_requests_clear") {
    requests_ = Json::array();
    return Reply(Json(nullptr));
  }
  if (method == "standin_state") return Reply(node::to_json(n.state));
  if (method == "standin_sends") {
    // Counted from the saved ledger, so a send whose answer was lost still counts.
    const Json wanted = a.value("address", Json());
    if (!wanted.is_null() && !wanted.is_string()) return Reply(refuse("address must be text"));
    const Json listing = a.value("txids", Json(false));
    if (!listing.is_boolean()) return Reply(refuse("txids must be true or false"));
    if (listing.get<bool>() && !wanted.is_string()) return Reply(refuse("txids needs an address"));
    Json counts = Json::object();
    Json txids = Json::array();
    for (const auto& t : n.state.ledger.txs()) {
      // Neither height nor status is looked at, so a send still waiting in the mempool counts as
      // much as a mined one.
      if (t.coinbase || !wallet::from_me(n.state.wallet, t)) continue;
      std::vector<std::string> paid;
      for (const auto& o : t.outputs) {
        // Collects each address once per transaction, so a send with two outputs to the same
        // address adds 1 to its count, not 2. The wallet's own change address is counted like the
        // others.
        if (o && std::find(paid.begin(), paid.end(), o->address) == paid.end()) paid.push_back(o->address);
      }
      for (const auto& addr : paid) {
        counts[addr] = counts.value(addr, 0) + 1;
        if (wanted.is_string() && addr == wanted.get<std::string>()) txids.push_back(t.txid);
      }
    }
    // The answer has three shapes: a list of ids with txids, a number for one address (0 if it was
    // never paid), or an object of counts by address.
    if (listing.get<bool>()) return Reply(std::move(txids));
    if (wanted.is_string()) return Reply(Json(counts.value(wanted.get<std::string>(), 0)));
    return Reply(std::move(counts));
  }

  if (method == "standin_set") {
    return change_state(n, [&]() -> Reply {
      if (auto done = apply_set(n, a); !done) return std::unexpected(done.error());
      return Json(nullptr);
    });
  }
  if (method == "standin_clock")
    return change_state(n, [&]() -> Reply {
      // A call without unix passes null on, which clears the clock override.
      if (auto done = apply_set(n, {{"clock", a.value("unix", Json())}}); !done)
        return std::unexpected(done.error());
      return Json(nullptr);
    });
  if (method == "standin_peers")
    return change_state(n, [&]() -> Reply {
      if (auto done = apply_set(n, {{"peers", a}}); !done) return std::unexpected(done.error());
      return Json(nullptr);
    });
  if (method == "standin_sync")
    return change_state(n, [&]() -> Reply {
      // Works like the clock control: without a progress value the override is cleared.
      if (auto done = apply_set(n, {{"verificationprogress", a.value("progress", Json())}}); !done) {
        return std::unexpected(done.error());
      }
      return Json(nullptr);
    });
  if (method == "standin_pay") {
    // A payment from nowhere refuses before it takes the transaction in; one
    // from a payer may mine a block first.
    const auto run = a.contains("from") ? change_state : change_in_place;
    return run(n, [&]() -> Reply {
      std::vector<std::string> to;
      // The single address and the list can be combined; they are joined into one payment.
      if (a.contains("address") && a["address"].is_string()) to.push_back(a["address"].get<std::string>());
      if (a.contains("addresses")) {
        if (!a["addresses"].is_array()) return refuse("addresses must be a list");
        for (const auto& item : a["addresses"]) {
          if (!item.is_string()) return refuse("addresses must be a list of addresses");
          to.push_back(item.get<std::string>());
        }
      }
      if (to.empty()) return refuse("standin_pay needs {address or addresses, amount}");
      const auto value = amount_of(a.value("amount", Json()), "amount");
      if (!value) return std::unexpected(value.error());
      const Json conf = a.value("confirmations", Json(0));
      if (!conf.is_number_integer()) return refuse("confirmations must be an integer");
      const Json asset = a.value("asset", Json(""));
      if (!asset.is_string()) return refuse("asset must be a name");
      // The number of outputs per address, 1 if absent. The small object stands in for the
      // arguments so that int_in serves both cases.
      const auto each = int_in(a.contains("outputs") ? a : Json{{"outputs", 1}}, "outputs", 1, 10'000);
      if (!each) return std::unexpected(each.error());
      // The limit is on the product: 200 addresses with 50 outputs make exactly 10,000 and pass,
      // with 51 they make 10,200 and are refused. Both factors are small enough here that the
      // product cannot overflow.
      if (*each * static_cast<std::int64_t>(to.size()) > 10'000)
        return refuse("at most 10000 outputs in one payment");
      if (a.contains("from")) {
        if (!asset.get<std::string>().empty() || *each != 1) return refuse("payers pay RVN, one output each");
        return methods::pay_from(n, to, *value, conf.get<std::int64_t>(), a["from"]);
      }
      return methods::pay_in(n, to, *value, asset.get<std::string>(), conf.get<std::int64_t>(), *each);
    });
  }
  if (method == "standin_wallet") {
    return change_state(n, [&]() -> Reply {
      const Json words = a.value("words", Json());
      const Json passphrase = a.value("passphrase", Json(""));
      const Json wordless = a.value("wordless", Json(false));
      if (!passphrase.is_string() || !wordless.is_boolean() || !(words.is_null() || words.is_string()))
        return refuse("standin_wallet takes {words, passphrase} or {wordless: true}");
      // This branch returns early, and words together with wordless are refused because one
      // contradicts the other.
      if (wordless.get<bool>()) {
        if (!words.is_null()) return refuse("a wallet without words takes no words");
        n.state.wallet = wallet::Wallet::without_words(n.network());
        return Json(nullptr);
      }
      // New words are the default and are replaced when the caller supplies a phrase that passes
      // the check. The wallet is then swapped whole, while the ledger keeps its transactions and
      // coins.
      std::string list = keys::new_words();
      if (words.is_string()) {
        const auto checked = keys::checked_words(words.get<std::string>());
        if (!checked) return refuse("the words are not a valid recovery phrase (word list or checksum)");
        list = *checked;
      }
      n.state.wallet = wallet::Wallet::from_words(n.network(), list, passphrase.get<std::string>());
      return Json(nullptr);
    });
  }
  if (method == "standin_import") {
    return change_state(n, [&]() -> Reply {
      const Json given = a.value("privkey", Json());
      const Json label = a.value("label", Json(""));
      if (!label.is_string() || !(given.is_null() || given.is_string()))
        return refuse("standin_import takes {privkey (64 hex digits), label}");
      // Used as it is when no privkey is given, so an import without arguments still yields a
      // working key.
      keys::Secret secret = keys::random_secret();
      if (given.is_string()) {
        const auto bytes = hex::decode(given.get<std::string>());
        // The length has to match before the copy, because secret has a fixed size and copy does
        // not check it.
        if (!bytes || bytes->size() != secret.size()) return refuse("privkey must be 64 hex digits");
        std::copy(bytes->begin(), bytes->end(), secret.begin());
        if (!keys::valid_secret(secret)) return refuse("privkey is not a valid secret key");
      }
      // Malformed input is reported first, whether or not the wallet is locked; the null test
      // after import_secret gives the same unlock error.
      if (auto open = methods::require_unlocked(n); !open) return std::unexpected(open.error());
      const auto* key = n.state.wallet.import_secret(secret, label.get<std::string>(), n.now());
      if (key == nullptr)
        return std::unexpected(RpcError{code::kUnlockNeeded, std::string(methods::kUnlockText)});
      // Sends the secret back too, which is how a caller who supplied none learns the generated
      // key.
      return Json{{"address", key->address}, {"privkey", hex::encode(secret)}};
    });
  }
  if (method == "standin_message") {
    return change_state(n, [&]() -> Reply {
      const Json channel = a.value("channel", Json());
      const Json hash = a.value("ipfs_hash", Json());
      const Json time = a.value("time", Json(n.now()));
      const Json expire = a.value("expire_time", Json(0));
      if (!channel.is_string() || !(hash.is_null() || hash.is_string()) || !time.is_number_integer() ||
          !expire.is_number_integer() || expire.get<std::int64_t>() < 0)
        return refuse("standin_message takes {channel, ipfs_hash (optional), time, expire_time}");
      wallet::Wallet::Message m{channel.get<std::string>(), std::nullopt, time.get<std::int64_t>(),
                                expire.get<std::int64_t>()};
      if (hash.is_string()) m.ipfs_hash = hash.get<std::string>();
      n.state.wallet.messages.push_back(std::move(m));
      return Json(nullptr);
    });
  }
  if (method == "standin_drop") {
    return change_state(n, [&]() -> Reply {
      if (!a.contains("txid") || !a["txid"].is_string()) return refuse("standin_drop needs {txid}");
      // The ledger answers false when the id is not one it can drop, and the refusal covers
      // unknown and mined transactions alike.
      if (!n.state.ledger.drop(a["txid"].get<std::string>()))
        return refuse("only a transaction waiting in the mempool can drop out of it");
      return Json(nullptr);
    });
  }
  if (method == "standin_conflict") {
    return change_state(n, [&]() -> Reply {
      if (!a.contains("txid") || !a["txid"].is_string()) return refuse("standin_conflict needs {txid}");
      const Json mine = a.value("mine", Json(true));
      if (!mine.is_boolean()) return refuse("mine must be true or false");
      const std::string txid = a["txid"].get<std::string>();
      const auto* t = n.state.ledger.find(txid);
      // The replacement has to spend an input of this transaction, so one without inputs cannot be
      // used, and neither can a mined, abandoned or already conflicted one.
      if (t == nullptr || t->height != ledger::kMempool || t->coinbase || t->spends.empty() ||
          t->status == ledger::Status::abandoned || t->status == ledger::Status::conflicted) {
        return refuse("only an unconfirmed transaction that spends something can be conflicted");
      }
      // Someone else's spend of the same first input, paying nobody this wallet knows.
      const tx::OutPoint first = t->spends.front();
      // A fallback for when the spent coin is not on record. Otherwise the value is the coin less
      // 100,000 but at least 546: 5,000,000 becomes 4,900,000, and 100,200 becomes 546 instead of
      // 200.
      std::int64_t value = amount::kCoin / 1000;
      for (const auto& c : t->spent) {
        if (c.vout == first.index && c.txid == codec::reversed_hex(first.hash))
          value = std::max<std::int64_t>(546, c.amount - 100'000);
      }
      tx::Transaction replacement;
      tx::Input in;
      in.prevout = first;
      replacement.inputs.push_back(std::move(in));
      address::Hash160 elsewhere{};
      const auto random = codec::random_bytes(elsewhere.size());
      std::copy(random.begin(), random.end(), elsewhere.begin());
      replacement.outputs.push_back(tx::Output{value, tx::pay_to_key_hash(elsewhere)});
      // Mined at once the other spend wins for good; left waiting, both are
      // unconfirmed and the wallet's transaction shows 0 confirmations with a conflict.
      const bool in_block = mine.get<bool>();
      // One above the present tip, because the block that holds the replacement is mined a few
      // lines further down. The two steps must agree on that height.
      const auto height = in_block ? n.state.chain.tip() + 1 : ledger::kMempool;
      const auto accepted = n.state.ledger.conflict(txid, replacement, n.network(), height, n.now());
      if (!accepted) return refuse("another waiting transaction already spends that input");
      // Copied out before mining, which may change the ledger that the accepted entry lives in.
      const std::string replacement_txid = (*accepted)->txid;
      if (in_block) (void)methods::mine(n, 1, std::nullopt);
      return Json(replacement_txid);
    });
  }
  if (method == "standin_mine") {
    return change_state(n, [&]() -> Reply {
      // One block when no count is given. Zero is allowed and answers with an empty list of
      // hashes.
      const auto blocks = int_in(a.contains("blocks") ? a : Json{{"blocks", 1}}, "blocks", 0, 100'000);
      if (!blocks) return std::unexpected(blocks.error());
      Json hashes = Json::array();
      for (auto& h : methods::mine(n, *blocks, std::nullopt))
        hashes.push_back(std::move(h));
      return hashes;
    });
  }
  return std::nullopt;
}

Reply Control::arm_fault(const Json& a) {
  if (!a.contains("method") || !a["method"].is_string()) return refuse("standin_fault needs {method, mode}");
  const auto method = a["method"].get<std::string>();
  // Keeps the controls usable, so that a fault can always be taken back by another call. The name
  // "*" arms a fallback for methods that have no fault of their own.
  if (is_control(method)) return refuse("controls cannot be faulted");
  const std::string mode_name = a.value("mode", "");
  // Removes the entry under exactly this name; a fault armed for "*" stays in force.
  if (mode_name == "none") {
    faults_.erase(method);
    return Json(nullptr);
  }
  const auto m =
      std::find_if(kModes.begin(), kModes.end(), [&](const ModeName& mn) { return mn.name == mode_name; });
  if (m == kModes.end()) return refuse("unknown fault mode \"" + mode_name + "\"");
  Armed armed;
  armed.fault.mode = m->mode;
  // Without times a fault strikes once. A times of 0 means no limit, because take_fault counts
  // down only from a positive number.
  armed.remaining = 1;
  if (a.contains("times")) {
    const auto times = int_in(a, "times", 0, 1'000'000);
    if (!times) return std::unexpected(times.error());
    armed.remaining = *times;
  }
  if (a.contains("skip")) {
    const auto skip = int_in(a, "skip", 0, 1'000'000);
    if (!skip) return std::unexpected(skip.error());
    armed.skip = *skip;
  }
  if (a.contains("code")) {
    const auto c = int_in(a, "code", INT32_MIN, INT32_MAX);
    if (!c) return std::unexpected(c.error());
    armed.fault.code = static_cast<int>(*c);
  }
  armed.fault.message = a.value("message", "standin fault");
  if (a.contains("ms")) {
    const auto ms = int_in(a, "ms", 0, 600'000);
    if (!ms) return std::unexpected(ms.error());
    armed.fault.ms = *ms;
  }
  if (armed.fault.mode == Mode::result) {
    // Tests for presence and not for null, since null is a legitimate result to answer with.
    if (!a.contains("result")) return refuse("mode result needs {result}");
    armed.fault.result = a["result"];
  }
  // Stored only after all checks, so a refused request leaves an earlier fault as it was. An
  // accepted one replaces it along with its remaining and skip counts.
  faults_[method] = std::move(armed);
  return Json(nullptr);
}

// Lifts the hold and wakes the requests that were waiting on it, then answers with how many were
// woken. No method, or "*", means all of them.
Reply Control::release(const Json& a) {
  std::optional<std::string> method;
  if (a.contains("method")) {
    if (!a["method"].is_string()) return refuse("method must be a name");
    method = a["method"].get<std::string>();
  }
  const bool all = !method || *method == "*";
  // Matches the stored name exactly, so releasing one method does not lift a "*" hold: waiting
  // requests of that method are woken, but new ones are still held.
  std::erase_if(held_methods_, [&](const std::string& m) { return all || m == *method; });
  // Woken after the list is settled: a woken request unparks itself.
  std::vector<std::function<void()>> wakes;
  std::erase_if(parked_, [&](const Parked& p) {
    if (!all && p.method != *method) return false;
    // Copied out because the parked entry, with its own callback, is destroyed by the erase.
    wakes.push_back(p.wake);
    return true;
  });
  for (auto& w : wakes)
    w();
  return Json(wakes.size());
}

// Called when a request is about to be answered, and it changes the counters, so it must run once
// per request. A method's own fault hides the "*" one, even while it is still skipping.
std::optional<Fault> Control::take_fault(const std::string& method) {
  auto it = faults_.find(method);
  if (it == faults_.end()) it = faults_.find("*");
  if (it == faults_.end()) return std::nullopt;
  // With skip 2 and times 1, the first two calls pass untouched, the third gets the fault, and the
  // entry is then gone.
  if (it->second.skip > 0) {
    --it->second.skip;
    return std::nullopt;
  }
  // Copied before the erase on the next step, which would destroy the entry it comes from.
  Fault fault = it->second.fault;
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return fault;
}

void Control::record(const Json& request, const std::string& user, bool authorized) {
  // Fields the request lacks are logged as null. The request must be a JSON object, because
  // value() throws on other types.
  requests_.push_back({{"method", request.value("method", Json())},
                       {"params", request.value("params", Json())},
                       {"user", user},
                       {"id", request.value("id", Json())},
                       {"jsonrpc", request.value("jsonrpc", Json())},
                       {"authorized", authorized}});
}

bool Control::holds(const std::string& method) const {
  return std::any_of(held_methods_.begin(), held_methods_.end(),
                     [&](const std::string& m) { return m == method || m == "*"; });
}

std::uint64_t Control::park(const std::string& method, std::function<void()> wake) {
  // Stores the ticket number before it is advanced, so the number returned is the one in the list
  // and no two parked requests share it.
  parked_.push_back(Parked{next_ticket_, method, std::move(wake)});
  return next_ticket_++;
}

void Control::unpark(std::uint64_t ticket) {
  // A ticket that is no longer there is ignored. That is the normal case after release, which has
  // already removed the entry by the time the woken request unparks itself.
  std::erase_if(parked_, [&](const Parked& p) { return p.ticket == ticket; });
}

}  // namespace control
