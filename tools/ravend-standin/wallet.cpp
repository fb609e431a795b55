#include "wallet.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "chain.h"

namespace wallet {
namespace {

constexpr std::int64_t kDust = 546;

bool immature(const ledger::Coin& c, std::int64_t tip) {
  return c.coinbase && confirmations(c.height, tip) < chain::kCoinbaseMaturity;
}

// Our own unconfirmed change can be spent; others' unconfirmed payments cannot.
bool trusted_waiting(const Wallet& w, const ledger::Ledger& l, const ledger::Coin& c) {
  const auto* t = l.find(c.txid);
  return t != nullptr && !t->coinbase && from_me(w, *t);
}

std::int64_t fee_for(std::size_t inputs, std::size_t outputs) {
  const auto bytes = static_cast<std::int64_t>(10 + 148 * inputs + 34 * outputs);
  return bytes * kFeePerKb / 1000;
}

}  // namespace

const Key* Wallet::find(std::string_view address) const {
  const auto it = index_.find(std::string(address));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

const Key& Wallet::add(address::Network network, std::string label, bool change, std::int64_t now) {
  address::Hash160 hash{};
  const auto random = codec::random_bytes(hash.size());
  std::copy(random.begin(), random.end(), hash.begin());
  keys_.push_back(Key{address::encode(network, hash), std::move(label), change, now});
  index_[keys_.back().address] = keys_.size() - 1;
  return keys_.back();
}

Json to_json(const Wallet& w) {
  Json keys = Json::array();
  for (const auto& k : w.keys_) {
    keys.push_back(
        {{"address", k.address}, {"label", k.label}, {"change", k.change}, {"created", k.created}});
  }
  return {{"encrypted", w.encrypted}, {"unlocked_until", w.unlocked_until}, {"keys", std::move(keys)}};
}

Wallet wallet_from_json(const Json& j) {
  Wallet w;
  w.encrypted = j.at("encrypted").get<bool>();
  w.unlocked_until = j.at("unlocked_until").get<std::int64_t>();
  for (const auto& k : j.at("keys")) {
    w.keys_.push_back(Key{k.at("address").get<std::string>(), k.at("label").get<std::string>(),
                          k.at("change").get<bool>(), k.at("created").get<std::int64_t>()});
    w.index_[w.keys_.back().address] = w.keys_.size() - 1;
  }
  return w;
}

bool from_me(const Wallet& w, const ledger::Tx& t) {
  return std::any_of(t.inputs.begin(), t.inputs.end(),
                     [&](const auto& m) { return m && w.is_mine(m->address); });
}

Balances balances(const Wallet& w, const ledger::Ledger& l, std::int64_t tip) {
  Balances b;
  for (const auto& c : l.coins()) {
    if (!c.asset.empty() || !w.is_mine(c.address)) continue;
    const auto conf = confirmations(c.height, tip);
    if (c.coinbase) {
      if (conf == 0) continue;  // its block is gone
      (immature(c, tip) ? b.immature : b.trusted) += c.amount;
    } else if (conf > 0 || trusted_waiting(w, l, c)) {
      b.trusted += c.amount;
    } else {
      b.untrusted += c.amount;
    }
  }
  return b;
}

std::int64_t balance_with(const Wallet& w, const ledger::Ledger& l, std::int64_t tip, std::int64_t min_conf) {
  std::int64_t sum = 0;
  for (const auto& c : l.coins()) {
    if (!c.asset.empty() || !w.is_mine(c.address) || immature(c, tip)) continue;
    if (confirmations(c.height, tip) >= min_conf) sum += c.amount;
  }
  return sum;
}

std::map<std::string, std::int64_t> asset_balances(const Wallet& w, const ledger::Ledger& l, std::int64_t tip,
                                                   std::int64_t min_conf) {
  std::map<std::string, std::int64_t> out;
  for (const auto& c : l.coins()) {
    if (c.asset.empty() || !w.is_mine(c.address)) continue;
    if (confirmations(c.height, tip) >= min_conf) out[c.asset] += c.amount;
  }
  return out;
}

std::vector<Entry> entries(const Wallet& w, const ledger::Ledger& l, std::int64_t tip) {
  std::vector<Entry> out;
  for (const auto& t : l.txs()) {
    auto label_of = [&](const std::string& a) {
      const Key* k = w.find(a);
      return k ? k->label : std::string();
    };
    if (t.coinbase) {
      const auto conf = confirmations(t.height, tip);
      const char* category = conf == 0 ? "orphan" : conf < chain::kCoinbaseMaturity ? "immature" : "generate";
      for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
        const auto& o = t.outputs[i];
        if (o && w.is_mine(o->address))
          out.push_back({&t, category, o->address, label_of(o->address), o->asset, o->amount, i, {}});
      }
      continue;
    }
    const bool mine_sent = from_me(w, t);
    std::optional<std::int64_t> fee;
    if (mine_sent) {
      const bool all_known =
          std::all_of(t.inputs.begin(), t.inputs.end(), [](const auto& m) { return m.has_value(); });
      std::int64_t in = 0;
      std::int64_t outv = 0;
      for (const auto& m : t.inputs) {
        if (m && m->asset.empty()) in += m->amount;
      }
      for (const auto& m : t.outputs) {
        if (m && m->asset.empty()) outv += m->amount;
      }
      fee = all_known ? -(in - outv) : 0;
    }
    for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
      const auto& o = t.outputs[i];
      if (!o) continue;
      const Key* key = w.find(o->address);
      if (mine_sent && key != nullptr && key->change) continue;
      if (mine_sent) {
        out.push_back({&t, "send", o->address, label_of(o->address), o->asset, -o->amount, i,
                       o->asset.empty() ? fee : std::nullopt});
      }
      if (key != nullptr) out.push_back({&t, "receive", o->address, key->label, o->asset, o->amount, i, {}});
    }
  }
  return out;
}

std::int64_t tx_count(const Wallet& w, const ledger::Ledger& l) {
  return std::count_if(l.txs().begin(), l.txs().end(), [&](const ledger::Tx& t) {
    return from_me(w, t) || std::any_of(t.outputs.begin(), t.outputs.end(),
                                        [&](const auto& m) { return m && w.is_mine(m->address); });
  });
}

std::optional<tx::Transaction> build_send(Wallet& w, const ledger::Ledger& l, address::Network network,
                                          std::int64_t tip, const address::Decoded& to, std::int64_t amount,
                                          std::int64_t now) {
  std::vector<const ledger::Coin*> spendable;
  for (const auto& c : l.coins()) {
    if (!c.asset.empty() || !w.is_mine(c.address) || immature(c, tip)) continue;
    if (confirmations(c.height, tip) == 0 && !trusted_waiting(w, l, c)) continue;
    spendable.push_back(&c);
  }
  // Largest first keeps transactions small; ties in a fixed order keep sends repeatable.
  std::sort(spendable.begin(), spendable.end(), [](const auto* a, const auto* b) {
    return a->amount != b->amount ? a->amount > b->amount
                                  : std::tie(a->txid, a->vout) < std::tie(b->txid, b->vout);
  });
  std::vector<const ledger::Coin*> chosen;
  std::int64_t total = 0;
  for (const auto* c : spendable) {
    if (total >= amount + fee_for(chosen.size(), 2)) break;
    chosen.push_back(c);
    total += c->amount;
  }
  const std::int64_t change = total - amount - fee_for(chosen.size(), 2);
  const bool with_change = change >= kDust;
  if (!with_change && total < amount + fee_for(chosen.size(), 1)) return std::nullopt;

  tx::Transaction t;
  t.lock_time = static_cast<std::uint32_t>(tip);  // as wallets do, against fee sniping
  for (const auto* c : chosen) {
    tx::Input in;
    in.prevout.hash = *codec::from_reversed_hex(c->txid);
    in.prevout.index = c->vout;
    in.sequence = 0xFFFFFFFE;
    t.inputs.push_back(std::move(in));
  }
  t.outputs.push_back(tx::Output{amount, tx::pay_to(to)});
  if (with_change) {
    const Key& key = w.add(network, "", true, now);
    const auto decoded = address::decode(network, key.address);
    t.outputs.push_back(tx::Output{change, tx::pay_to(*decoded)});
  }
  return t;
}

}  // namespace wallet
