/*
 * Keeps transaction records, unspent coins and restriction changes in step with one another, and
 * turns the whole state to and from JSON. accept() is the one way a new transaction comes in: it
 * moves the coins its inputs name into the record and adds its outputs as coins. The later
 * changes, such as drop(), abandon(), conflict() and disconnect_above(), alter a record's status
 * or height and then mend the coin list to match. by_txid_ holds positions in txs_, so whatever
 * removes records or loads them must rebuild it. Pointers handed out point into the vectors and
 * hold only until those next change.
 */
#include "ledger.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace ledger {
namespace {

// An outpoint holds the hash in its raw byte order, while coins and records carry the txid as
// reversed hex; comparing the two needs this conversion.
std::string outpoint_txid(const tx::OutPoint& p) {
  return codec::reversed_hex(p.hash);
}

struct StatusName {
  Status status;
  std::string_view name;
};
// The names go into saved state and are read back by status_from(), so changing one makes state
// saved earlier unreadable. A new Status needs a row here, or status_name() would write it as
// "active".
constexpr StatusName kStatuses[] = {{Status::active, "active"},
                                    {Status::dropped, "dropped"},
                                    {Status::abandoned, "abandoned"},
                                    {Status::conflicted, "conflicted"}};

std::string_view status_name(Status s) {
  for (const auto& n : kStatuses) {
    if (n.status == s) return n.name;
  }
  return "active";
}

Status status_from(const std::string& name) {
  for (const auto& n : kStatuses) {
    if (n.name == name) return n.status;
  }
  // Throwing keeps a misspelt status from loading as active, which would make the transaction hold
  // its inputs again.
  throw std::runtime_error("unknown transaction status " + name);
}

}  // namespace

Json coin_json(const Coin& c) {
  return {{"txid", c.txid},   {"vout", c.vout},     {"address", c.address}, {"script", c.script},
          {"asset", c.asset}, {"amount", c.amount}, {"height", c.height},   {"coinbase", c.coinbase}};
}

namespace {

Coin coin_from(const Json& c) {
  return Coin{c.at("txid").get<std::string>(),    c.at("vout").get<std::uint32_t>(),
              c.at("address").get<std::string>(), c.at("script").get<std::string>(),
              c.at("asset").get<std::string>(),   c.at("amount").get<std::int64_t>(),
              c.at("height").get<std::int64_t>(), c.at("coinbase").get<bool>()};
}

// An unknown side becomes null instead of being left out, so that positions in the list still
// match the transaction's inputs or outputs.
Json movement_json(const std::optional<Movement>& m) {
  if (!m) return nullptr;
  return {{"address", m->address}, {"asset", m->asset}, {"amount", m->amount}};
}

std::optional<Movement> movement_from(const Json& j) {
  if (j.is_null()) return std::nullopt;
  return Movement{j.at("address").get<std::string>(), j.at("asset").get<std::string>(),
                  j.at("amount").get<std::int64_t>()};
}

}  // namespace

// Null for an unknown txid. The pointer goes stale once a record is added or removed.
const Tx* Ledger::find(const std::string& txid) const {
  const auto it = by_txid_.find(txid);
  return it == by_txid_.end() ? nullptr : &txs_[it->second];
}

// Works from the recorded outpoints and not from coins_, so it also catches a double spend of a
// coin the node never knew. The first match decides: if the holder is at height 120 the answer is
// spent, if it is at kMempool the answer is conflict. An outpoint that no active record names
// passes.
std::optional<Refusal> Ledger::spend_refusal(const tx::Transaction& t) const {
  for (const auto& known : txs_) {
    // Only transactions in a block or in the mempool hold on to what they spend.
    if (known.status != Status::active) continue;
    for (const auto& spent : known.spends) {
      for (const auto& in : t.inputs) {
        if (spent.index == in.prevout.index && spent.hash == in.prevout.hash)
          return known.height == kMempool ? Refusal::conflict : Refusal::spent;
      }
    }
  }
  return std::nullopt;
}

const Coin* Ledger::coin(const tx::OutPoint& prevout) const {
  const std::string prev = outpoint_txid(prevout);
  const auto found = std::find_if(coins_.begin(), coins_.end(),
                                  [&](const Coin& c) { return c.txid == prev && c.vout == prevout.index; });
  return found == coins_.end() ? nullptr : &*found;
}

std::expected<const Tx*, Refusal> Ledger::accept(const tx::Transaction& t, address::Network network,
                                                 std::int64_t height, std::int64_t time) {
  // Coinbases share the same null outpoint as their input, so they skip both the refusal check and
  // the spending below; otherwise the input would be treated as a coin.
  const bool coinbase = tx::is_coinbase(t);
  if (!coinbase) {
    // Checked before anything is changed, so a refusal leaves the ledger as it was. conflict()
    // relies on this when it rolls back.
    if (const auto refused = spend_refusal(t)) return std::unexpected(*refused);
  }

  const codec::Bytes raw = tx::serialize(t);
  Tx record;
  record.txid = tx::txid(raw);
  record.hex = hex::encode(raw);
  record.height = height;
  record.time = time;
  record.coinbase = coinbase;

  if (!coinbase) {
    // inputs gets one entry per input, empty when the coin is unknown, while spent gets the known
    // coins only. With three inputs of which the second is unknown, inputs has three entries and
    // spent has two, so the two lists can't be matched by index.
    for (const auto& in : t.inputs) {
      record.spends.push_back(in.prevout);
      const std::string prev = outpoint_txid(in.prevout);
      const auto coin = std::find_if(coins_.begin(), coins_.end(), [&](const Coin& c) {
        return c.txid == prev && c.vout == in.prevout.index;
      });
      if (coin == coins_.end()) {
        record.inputs.emplace_back();
        continue;
      }
      record.inputs.push_back(Movement{coin->address, coin->asset, coin->amount});
      // The full coin is copied before the erase, because abandon() and conflict() later restore
      // it from here, and the erase invalidates the iterator.
      record.spent.push_back(*coin);
      coins_.erase(coin);
    }
  }

  for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
    const auto& out = t.outputs[i];
    // Starts as a plain coin with no address or asset, worth the output's own value. A script that
    // can't be read leaves it so, and it is still added as a coin; only the record's output entry
    // is then empty.
    Coin coin{record.txid, i, "", hex::encode(out.script), "", out.value, height, coinbase};
    if (const auto dest = tx::read_script(out.script)) {
      coin.address = address::encode(network, dest->to.hash, dest->to.script);
      // For an asset output the amount counts units of the asset, so it replaces the output's
      // value instead of being added to it.
      if (dest->asset) {
        coin.asset = *dest->asset;
        coin.amount = dest->asset_amount;
      }
      record.outputs.push_back(Movement{coin.address, coin.asset, coin.amount});
    } else {
      record.outputs.emplace_back();
    }
    coins_.push_back(std::move(coin));
  }

  txs_.push_back(std::move(record));
  // The txid is read from the stored record, since the local one has just been moved from.
  by_txid_[txs_.back().txid] = txs_.size() - 1;
  return &txs_.back();
}

Tx* Ledger::find_mutable(const std::string& txid) {
  const auto it = by_txid_.find(txid);
  return it == by_txid_.end() ? nullptr : &txs_[it->second];
}

// Works only on a waiting transaction. The coins it spent are not put back, but spend_refusal()
// stops counting its inputs, so another transaction may now name them. Getting the coins back
// takes a later abandon().
bool Ledger::drop(const std::string& txid) {
  Tx* t = find_mutable(txid);
  if (t == nullptr || !t->waiting()) return false;
  t->status = Status::dropped;
  std::erase_if(coins_, [&](const Coin& c) { return c.txid == txid; });
  return true;
}

// In effect only a dropped transaction is changed here: an active one has to go through drop()
// first.
bool Ledger::abandon(const std::string& txid) {
  Tx* t = find_mutable(txid);
  if (t == nullptr || t->height != kMempool || t->status == Status::active || t->status == Status::conflicted)
    return false;
  // Repeating the call succeeds without touching the coins; running the loop again would add them
  // a second time.
  if (t->status == Status::abandoned) return true;
  t->status = Status::abandoned;
  // While this transaction was dropped, another could have been accepted that spends the same
  // coin. Such a coin stays spent: if it had spent A and B and an active transaction now names A,
  // only B returns.
  for (const auto& c : t->spent) {
    const bool taken = std::any_of(txs_.begin(), txs_.end(), [&](const Tx& other) {
      return other.status == Status::active &&
             std::any_of(other.spends.begin(), other.spends.end(), [&](const tx::OutPoint& p) {
               return p.index == c.vout && outpoint_txid(p) == c.txid;
             });
    });
    if (!taken) coins_.push_back(c);
  }
  return true;
}

std::expected<const Tx*, Refusal> Ledger::conflict(const std::string& txid,
                                                   const tx::Transaction& replacement,
                                                   address::Network network, std::int64_t height,
                                                   std::int64_t time) {
  Tx* t = find_mutable(txid);
  // An unknown, confirmed, abandoned or already conflicted transaction is refused as spent;
  // waiting and dropped ones go on.
  if (t == nullptr || t->height != kMempool || t->status == Status::abandoned ||
      t->status == Status::conflicted)
    return std::unexpected(Refusal::spent);
  const Status before = t->status;
  // Kept for the rollback, since the steps below alter the coin list before accept() has its say.
  const std::vector<Coin> coins_before = coins_;
  // The status must change before accept() runs, or spend_refusal() would find this transaction
  // still holding the shared input and refuse the replacement.
  t->status = Status::conflicted;
  std::erase_if(coins_, [&](const Coin& c) { return c.txid == txid; });
  // All its known coins go back first, and accept() then takes those the replacement names. If the
  // old transaction spent A and B and the replacement spends A, B is left unspent.
  for (const auto& c : t->spent)
    coins_.push_back(c);
  auto accepted = accept(replacement, network, height, time);
  Tx* again = find_mutable(txid);  // accept() may have moved the records
  if (!accepted) {
    // accept() changes nothing when it refuses, so putting back the coins and the status undoes
    // the whole attempt.
    coins_ = coins_before;
    again->status = before;
    return accepted;
  }
  again->conflict = (*accepted)->txid;
  return accepted;
}

// An unknown txid is ignored without a sign to the caller, here and in the two setters that
// follow.
void Ledger::set_comment(const std::string& txid, std::string comment) {
  if (Tx* t = find_mutable(txid)) t->comment = std::move(comment);
}

void Ledger::set_comment_to(const std::string& txid, std::string comment_to) {
  if (Tx* t = find_mutable(txid)) t->comment_to = std::move(comment_to);
}

void Ledger::set_message(const std::string& txid, std::string message, std::int64_t expire) {
  if (Tx* t = find_mutable(txid)) {
    t->message = std::move(message);
    t->expire = expire;
  }
}

// No record stands behind such a coin, so removals that go by a transaction's txid don't reach it
// by way of one; disconnect_above() therefore also checks the coins themselves.
void Ledger::add_loose_coin(Coin coin) {
  coins_.push_back(std::move(coin));
}

// The predicate runs twice on the records, once to collect txids and once to erase, so it must
// give the same answer both times. Coins the forgotten transactions had spent are not restored,
// and restriction changes tied to them stop counting, as counts() no longer finds their txid.
void Ledger::drop_txs(const std::function<bool(const Tx&)>& pred) {
  std::vector<std::string> gone;
  for (const auto& t : txs_) {
    if (pred(t)) gone.push_back(t.txid);
  }
  std::erase_if(coins_,
                [&](const Coin& c) { return std::find(gone.begin(), gone.end(), c.txid) != gone.end(); });
  std::erase_if(txs_, pred);
  // Erasing shifts the records behind the gap, which leaves the stored positions wrong until they
  // are rebuilt.
  reindex();
}

void Ledger::confirm_mempool(std::int64_t height) {
  for (auto& t : txs_) {
    // Dropped, abandoned and conflicted records also sit at kMempool but must stay there: they are
    // in no block, and abandon() depends on that height.
    if (t.waiting()) t.height = height;
  }
  for (auto& c : coins_) {
    if (c.height == kMempool) c.height = height;
  }
}

void Ledger::disconnect_above(std::int64_t height) {
  // Coinbases go before the heights are reset, because afterwards they would read kMempool and no
  // longer count as above the limit. With height 100, a coinbase at 103 is removed, a payment at
  // 103 goes back to kMempool, and one at 100 stays put.
  drop_txs([&](const Tx& t) { return t.coinbase && t.height > height; });
  // Catches coinbase coins added without a transaction record, which the step before can't find.
  std::erase_if(coins_, [&](const Coin& c) { return c.coinbase && c.height > height; });
  for (auto& t : txs_) {
    if (t.height > height) t.height = kMempool;
  }
  for (auto& c : coins_) {
    if (c.height > height) c.height = kMempool;
  }
}

std::int64_t Ledger::mempool_count() const {
  return std::count_if(txs_.begin(), txs_.end(), [](const Tx& t) { return t.waiting(); });
}

std::int64_t Ledger::mempool_bytes() const {
  std::int64_t bytes = 0;
  for (const auto& t : txs_) {
    if (t.waiting()) bytes += static_cast<std::int64_t>(t.size());
  }
  return bytes;
}

void Ledger::reindex() {
  by_txid_.clear();
  for (std::size_t i = 0; i < txs_.size(); ++i)
    by_txid_[txs_[i].txid] = i;
}

namespace {

// (address, name) pairs in force after the active changes of one kind.
std::set<std::pair<std::string, std::string>> in_force(
    const std::vector<Restriction>& changes, Restriction::Kind kind,
    const std::function<bool(const std::string&)>& active) {
  // Replays the changes in the order they were added, so the last active one for a pair wins. If A
  // tags an address and B removes the tag, the tag is off; should B be dropped, the replay skips
  // it and the tag is on again, with no undo step needed.
  std::set<std::pair<std::string, std::string>> now;
  for (const auto& c : changes) {
    if (c.kind != kind || !active(c.txid)) continue;
    if (c.on)
      now.emplace(c.address, c.name);
    else
      now.erase({c.address, c.name});
  }
  return now;
}

}  // namespace

// A change whose transaction is unknown to the ledger doesn't count, just like one that is
// dropped, abandoned or conflicted.
bool Ledger::counts(const std::string& txid) const {
  const Tx* t = find(txid);
  return t != nullptr && t->status == Status::active;
}

// The lookup is for the exact pair: a freeze of a whole asset is stored under the empty address
// and is not reported when asking about a single address. Each call replays the full list of
// changes.
bool Ledger::restricted(Restriction::Kind kind, const std::string& name, const std::string& address) const {
  return in_force(restrictions_, kind, [this](const std::string& id) { return counts(id); })
      .contains({address, name});
}

std::vector<std::string> Ledger::names_for(Restriction::Kind kind, const std::string& address) const {
  std::vector<std::string> out;
  for (const auto& [a, name] :
       in_force(restrictions_, kind, [this](const std::string& id) { return counts(id); }))
    if (a == address) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Ledger::addresses_for(Restriction::Kind kind, const std::string& name) const {
  std::vector<std::string> out;
  // An empty address stands for the asset as a whole and is left out of the list.
  for (const auto& [a, n] :
       in_force(restrictions_, kind, [this](const std::string& id) { return counts(id); }))
    if (n == name && !a.empty()) out.push_back(a);
  std::sort(out.begin(), out.end());
  return out;
}

Json tx_json(const Tx& t) {
  Json inputs = Json::array();
  for (const auto& m : t.inputs)
    inputs.push_back(movement_json(m));
  Json outputs = Json::array();
  for (const auto& m : t.outputs)
    outputs.push_back(movement_json(m));
  // Each outpoint is written as a two-element array, txid then index, which ledger_from_json()
  // reads back by position.
  Json spends = Json::array();
  for (const auto& p : t.spends)
    spends.push_back({outpoint_txid(p), p.index});
  Json spent = Json::array();
  for (const auto& c : t.spent)
    spent.push_back(coin_json(c));
  return {{"txid", t.txid},
          {"hex", t.hex},
          {"height", t.height},
          {"time", t.time},
          {"coinbase", t.coinbase},
          {"inputs", std::move(inputs)},
          {"outputs", std::move(outputs)},
          {"spends", std::move(spends)},
          {"spent", std::move(spent)},
          {"status", status_name(t.status)},
          {"conflict", t.conflict},
          {"comment", t.comment},
          {"comment_to", t.comment_to},
          {"message", t.message},
          {"expire", t.expire}};
}

Json to_json_without_lists(const Ledger& l) {
  Json assets = Json::object();
  for (const auto& [name, a] : l.assets_) {
    assets[name] = {{"amount", a.amount},       {"units", a.units}, {"reissuable", a.reissuable},
                    {"ipfs_hash", a.ipfs_hash}, {"txid", a.txid},   {"height", a.height}};
  }
  Json restrictions = Json::array();
  for (const auto& r : l.restrictions_)
    restrictions.push_back({{"kind", r.kind == Restriction::Kind::tag ? "tag" : "freeze"},
                            {"name", r.name},
                            {"address", r.address},
                            {"on", r.on},
                            {"txid", r.txid}});
  return {{"assets", std::move(assets)}, {"restrictions", std::move(restrictions)}};
}

Json to_json(const Ledger& l) {
  Json txs = Json::array();
  for (const auto& t : l.txs_)
    txs.push_back(tx_json(t));
  Json coins = Json::array();
  for (const auto& c : l.coins_)
    coins.push_back(coin_json(c));
  // Builds the shared parts in one place and moves them out, so the full form and the one without
  // lists keep the same layout for assets and restrictions.
  Json j = to_json_without_lists(l);
  return {{"transactions", std::move(txs)},
          {"coins", std::move(coins)},
          {"assets", std::move(j["assets"])},
          {"restrictions", std::move(j["restrictions"])}};
}

// Fills the records and coins directly instead of replaying accept(), so the coin list is taken as
// saved and isn't checked against the transactions. A required key that is absent throws, and the
// partly built ledger is discarded.
Ledger ledger_from_json(const Json& j) {
  Ledger l;
  for (const auto& t : j.at("transactions")) {
    Tx record;
    record.txid = t.at("txid").get<std::string>();
    record.hex = t.at("hex").get<std::string>();
    record.height = t.at("height").get<std::int64_t>();
    record.time = t.at("time").get<std::int64_t>();
    record.coinbase = t.at("coinbase").get<bool>();
    for (const auto& m : t.at("inputs"))
      record.inputs.push_back(movement_from(m));
    for (const auto& m : t.at("outputs"))
      record.outputs.push_back(movement_from(m));
    for (const auto& p : t.at("spends")) {
      const auto hash = codec::from_reversed_hex(p.at(0).get<std::string>());
      if (!hash) throw std::runtime_error("bad outpoint");
      record.spends.push_back(tx::OutPoint{*hash, p.at(1).get<std::uint32_t>()});
    }
    // Older state files have neither the spent coins nor a status.
    if (const auto it = t.find("spent"); it != t.end()) {
      for (const auto& c : *it)
        record.spent.push_back(coin_from(c));
    }
    // A record saved without a status loads as active and so holds on to its inputs.
    record.status = status_from(t.value("status", "active"));
    record.conflict = t.value("conflict", "");
    record.comment = t.value("comment", "");
    record.comment_to = t.value("comment_to", "");
    record.message = t.value("message", "");
    record.expire = t.value("expire", std::int64_t{0});
    l.txs_.push_back(std::move(record));
  }
  for (const auto& c : j.at("coins"))
    l.coins_.push_back(coin_from(c));
  for (const auto& [name, a] : j.at("assets").items()) {
    // Older state files have no place on the chain: taken as at the chain's base.
    l.assets_[name] = Asset{
        a.at("amount").get<std::int64_t>(),   a.at("units").get<int>(), a.at("reissuable").get<bool>(),
        a.at("ipfs_hash").get<std::string>(), a.value("txid", ""),      a.value("height", std::int64_t{0})};
  }
  // Older state files have no restriction changes.
  if (const auto it = j.find("restrictions"); it != j.end()) {
    for (const auto& r : *it)
      l.restrictions_.push_back(Restriction{
          r.at("kind").get<std::string>() == "tag" ? Restriction::Kind::tag : Restriction::Kind::freeze,
          r.at("name").get<std::string>(), r.at("address").get<std::string>(), r.at("on").get<bool>(),
          r.at("txid").get<std::string>()});
  }
  // The records were added without touching the txid index, so lookups would find nothing before
  // this call.
  l.reindex();
  return l;
}

}  // namespace ledger
