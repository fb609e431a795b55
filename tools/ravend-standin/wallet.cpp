/*
 * Keeps a wallet's keys and secret, reads its balances and history from the ledger, and builds and
 * signs its transactions. A secret, from words or a random seed, passes through learn() to become
 * two chain keys, one for receiving and one for change. Addresses are derived from these by index,
 * into a lazily filled pool or straight into the list of known keys. An encrypted wallet also
 * holds a sealed copy of the secret, which reseal() refreshes after a change. The free functions
 * judge ledger coins by ownership and confirmations, and build_send() chooses its coins that way
 * before signing.
 */
#include "wallet.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "chain.h"
#include "common/hex.h"

namespace wallet {
namespace {

constexpr std::int64_t kDust = 546;
constexpr std::uint32_t kSighashAll = 1;

struct OriginName {
  Origin origin;
  std::string_view name;
};
// A new Origin needs a row here: without one it is saved as "hd" and loads back as a derived key.
constexpr std::array<OriginName, 4> kOrigins{{
    {Origin::hd, "hd"},
    {Origin::imported, "imported"},
    {Origin::watch, "watch"},
    {Origin::legacy, "legacy"},
}};

std::string_view origin_name(Origin o) {
  for (const auto& n : kOrigins) {
    if (n.origin == o) return n.name;
  }
  return "hd";
}

Origin origin_from(const std::string& name) {
  for (const auto& n : kOrigins) {
    if (n.name == name) return n.origin;
  }
  throw std::runtime_error("unknown key origin " + name);
}

std::uint32_t coin_type(address::Network network) {
  return network == address::Network::main ? 175 : 1;
}

Json secret_json(const Secret& s) {
  Json imported = Json::object();
  for (const auto& [addr, key] : s.imported)
    imported[addr] = hex::encode(key);
  return {{"words", s.words},
          {"passphrase", s.passphrase},
          {"seed", hex::encode(s.seed)},
          {"imported", imported}};
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed_hex(const Json& j) {
  const auto bytes = hex::decode(j.get<std::string>());
  if (!bytes || bytes->size() != N) throw std::runtime_error("bad key bytes");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

Secret secret_from_json(const Json& j) {
  Secret s;
  s.words = j.at("words").get<std::string>();
  s.passphrase = j.at("passphrase").get<std::string>();
  auto seed = hex::decode(j.at("seed").get<std::string>());
  if (!seed) throw std::runtime_error("bad seed");
  s.seed = std::move(*seed);
  for (const auto& [addr, key] : j.at("imported").items())
    s.imported[addr] = fixed_hex<32>(key);
  return s;
}

bool immature(const ledger::Coin& c, std::int64_t tip) {
  return c.coinbase && confirmations(c.height, tip) < chain::kCoinbaseMaturity;
}

// Our own unconfirmed change can be spent; others' unconfirmed payments cannot.
bool trusted_waiting(const Wallet& w, const ledger::Ledger& l, const ledger::Coin& c) {
  const auto* t = l.find(c.txid);
  return t != nullptr && t->waiting() && !t->coinbase && from_me(w, *t);
}

// Eight bytes of value, one length byte and the script. One length byte is right for scripts up to
// 252 bytes; a key-hash script of 25 gives 34, the size build_send() reserves for change.
std::int64_t output_size(const tx::Output& o) {
  return 8 + 1 + static_cast<std::int64_t>(o.script.size());
}

// What a signed transaction of this shape weighs: a key-hash input with its
// signature and public key takes 148 bytes.
std::int64_t fee_for(std::size_t inputs, std::int64_t outputs_bytes, std::int64_t rate) {
  // The 10 covers version, lock time and two one-byte counts. One input and two 34-byte outputs
  // make 10 + 148 + 68 = 226 bytes, which at a rate of 10000 costs 2260; the division rounds down.
  const auto bytes = 10 + 148 * static_cast<std::int64_t>(inputs) + outputs_bytes;
  return bytes * rate / 1000;
}

// The length byte is itself the push opcode for 1 to 75 bytes, which covers a DER signature with
// its hash type and a 33-byte public key. Longer data would need another opcode.
codec::Bytes push(std::span<const std::uint8_t> data) {
  codec::Bytes out{static_cast<std::uint8_t>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Signs every input whose key the wallet holds (SIGHASH_ALL over the spent
// output's script); an input of a keyless legacy address keeps an empty script.
void sign_inputs(const Wallet& w, tx::Transaction& t, const std::vector<const ledger::Coin*>& spent) {
  for (std::size_t i = 0; i < t.inputs.size(); ++i) {
    const auto key = w.private_key(spent[i]->address);
    if (!key) continue;
    // The signed message has blank input scripts except at input i, which carries the script of
    // the coin it spends. t already holds the signatures of earlier inputs, so the clearing is
    // done in a copy.
    tx::Transaction copy = t;
    for (auto& in : copy.inputs)
      in.script_sig.clear();
    copy.inputs[i].script_sig = hex::decode(spent[i]->script).value_or(codec::Bytes{});
    codec::Bytes raw = tx::serialize(copy);
    // The hash type enters the message as four little-endian bytes, 01 00 00 00, but follows the
    // finished signature as a single byte.
    for (int k = 0; k < 4; ++k)
      raw.push_back(static_cast<std::uint8_t>(kSighashAll >> (8 * k)));
    codec::Bytes sig = keys::sign_der(*key, codec::sha256d(raw));
    sig.push_back(static_cast<std::uint8_t>(kSighashAll));
    const auto pub = keys::public_key(*key);
    codec::Bytes script = push(sig);
    const codec::Bytes pub_push = push(pub);
    script.insert(script.end(), pub_push.begin(), pub_push.end());
    t.inputs[i].script_sig = std::move(script);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

Wallet Wallet::from_words(address::Network network, const std::string& words, const std::string& passphrase) {
  Wallet w;
  w.network_ = network;
  w.words_ = true;
  w.learn(Secret{words, passphrase, {}, {}});
  // The public halves remain usable without the secret, so a locked wallet with words can still
  // derive its addresses.
  for (int c = 0; c < 2; ++c)
    w.chain_pubs_[c] = keys::neuter(w.chain_keys_[c]);
  return w;
}

// Sets no chain_pubs_: this kind derives hardened children, which a public key cannot give.
Wallet Wallet::without_words(address::Network network) {
  Wallet w;
  w.network_ = network;
  w.words_ = false;
  w.learn(Secret{"", "", codec::random_bytes(32), {}});
  return w;
}

// Derives the receiving (0) and change (1) chain keys; network_ and words_ must be set before the
// call. With words the path is m/44'/coin'/0' and then the unhardened child c, otherwise m/0'/c'.
// secret_ is assigned last, so it keeps its former value when a derivation throws.
void Wallet::learn(Secret secret) {
  const auto h = keys::kHardened;
  if (words_) {
    const auto seed = keys::seed_from_words(secret.words, secret.passphrase);
    const std::array<std::uint32_t, 3> account{44 | h, coin_type(network_) | h, 0 | h};
    const auto root = keys::derive(keys::master(seed), account);
    if (!root) throw std::runtime_error("these words give no account key");
    for (std::uint32_t c = 0; c < 2; ++c) {
      const auto k = keys::child(*root, c);
      if (!k) throw std::runtime_error("these words give no chain key");
      chain_keys_[c] = *k;
    }
  } else {
    const auto root = keys::master(secret.seed);
    for (std::uint32_t c = 0; c < 2; ++c) {
      const std::array<std::uint32_t, 2> path{0 | h, c | h};
      const auto k = keys::derive(root, path);
      if (!k) throw std::runtime_error("this seed gives no chain key");
      chain_keys_[c] = *k;
    }
  }
  secret_ = std::move(secret);
}

// Must follow a change to secret_, or the vault keeps the old content and the change is gone after
// a restart. Does nothing for an unencrypted wallet.
void Wallet::reseal() {
  if (sealed_ && vault_key_ && secret_)
    sealed_ = vault::seal(*vault_key_, stretch_, secret_json(*secret_).dump());
}

// One counter serves the whole process, so two Wallet objects do not draw the same number. Relaxed
// order is enough because no other data is published through it.
std::uint64_t Wallet::next_keys_version() {
  static std::atomic<std::uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Keeps three stores in step: the key joins keys_, index_ records its position, and the pool gives
// up its copy. Look in index_ first, since pushing an address twice would leave two entries with
// index_ naming the later one.
const Key& Wallet::push(Key key) {
  touch_keys();
  keys_.push_back(std::move(key));
  index_[keys_.back().address] = keys_.size() - 1;
  pool_.erase(keys_.back().address);
  return keys_.back();
}

// Known keys win over the pool. A miss first derives what is still outstanding of the pool, so one
// lookup may be slow and the next ones cheap. A key found in the pool has not been handed out yet.
const Key* Wallet::find(std::string_view address) const {
  const std::string text(address);
  if (const auto it = index_.find(text); it != index_.end()) return &keys_[it->second];
  derive_pool();
  const auto it = pool_.find(text);
  return it == pool_.end() ? nullptr : &it->second;
}

// Fills the pool up to pool_end_, with pool_derived_ remembering how far it came, so an index is
// not derived here twice. Without words and without the secret it returns at once and the cursor
// stays put, which lets a later call catch up.
void Wallet::derive_pool() const {
  if (!words_ && !secret_) return;
  for (int c = 0; c < 2; ++c) {
    const std::int64_t end = std::min<std::int64_t>(pool_end_[c], keys::kHardened);
    for (; pool_derived_[c] < end; ++pool_derived_[c]) {
      const auto index = static_cast<std::uint32_t>(pool_derived_[c]);
      const auto pub = derive_public(c, index);
      if (!pub) continue;  // an index the standard skips
      std::string address = address::encode(network_, keys::hash160(*pub));
      if (index_.contains(address)) continue;
      Key key{address, "", c == 1, 0, Origin::hd, index, hex::encode(*pub)};
      pool_.emplace(std::move(address), std::move(key));
    }
  }
}

bool Wallet::is_mine(std::string_view address) const {
  const Key* k = find(address);
  return k != nullptr && k->origin != Origin::watch;
}

bool Wallet::is_watched(std::string_view address) const {
  const Key* k = find(address);
  return k != nullptr && k->origin == Origin::watch;
}

std::optional<keys::PubKey> Wallet::derive_public(int chain, std::uint32_t index) const {
  if (words_) {
    const auto k = keys::child(*chain_pubs_[chain], index);
    if (!k) return std::nullopt;
    return k->key;
  }
  const auto k = keys::child(chain_keys_[chain], index | keys::kHardened);
  if (!k) return std::nullopt;
  return keys::public_key(k->key);
}

// Hands out the next address of a chain, or null when there is none to give. A wallet that is not
// locked first moves the pool's end to kKeypoolSize beyond next_; a locked one uses up what is
// left. With next_ 5 and pool_end_ 7, a locked wallet with words gives indexes 5 and 6, then null.
const Key* Wallet::add(std::string label, bool change, std::int64_t now) {
  const int c = change ? 1 : 0;
  if (!words_ && !secret_) return nullptr;  // hardened keys need the seed
  if (!locked(now)) pool_end_[c] = std::max(pool_end_[c], next_[c] + kKeypoolSize);
  while (next_[c] < pool_end_[c] && next_[c] < keys::kHardened) {
    const auto index = static_cast<std::uint32_t>(next_[c]++);
    const auto pub = derive_public(c, index);
    if (!pub) continue;  // an index the standard skips
    std::string address = address::encode(network_, keys::hash160(*pub));
    if (const auto it = index_.find(address); it != index_.end()) {
      // Known before its turn (know_first_keys): handed out now.
      Key& known = keys_[it->second];
      touch_keys();
      known.label = std::move(label);
      known.created = now;
      return &known;
    }
    return &push(Key{std::move(address), std::move(label), change, now, Origin::hd, index, hex::encode(*pub)});
  }
  return nullptr;
}

// Lists index 0 of both chains without moving next_, so add() later meets the same address and
// hands out that entry instead of making a second one. A chain already begun, or whose first
// address find() knows, is left alone.
void Wallet::know_first_keys(std::int64_t now) {
  if (!words_) return;
  for (int c = 0; c < 2; ++c) {
    if (next_[c] != 0) continue;
    const auto pub = derive_public(c, 0);
    if (!pub) continue;
    std::string address = address::encode(network_, keys::hash160(*pub));
    if (find(address) != nullptr) continue;
    push(Key{std::move(address), "", c == 1, now, Origin::hd, 0, hex::encode(*pub)});
  }
}

// Change key 7 on the main network is m/44'/175'/0'/1/7 with words and m/0'/1'/7' without. The
// shape must agree with learn() and private_key().
std::string Wallet::path_of(const Key& key) const {
  if (key.origin != Origin::hd) return "";
  const std::string c = key.change ? "1" : "0";
  const std::string i = std::to_string(key.index);
  if (!words_) return "m/0'/" + c + "'/" + i + "'";
  return "m/44'/" + std::to_string(coin_type(network_)) + "'/0'/" + c + "/" + i;
}

// Needs the secret in memory, since the new key becomes part of it. A watched or legacy address
// turns into an imported one and can sign from then on; a derived key takes just the new label, as
// its private key already follows from the secret.
const Key* Wallet::import_secret(const keys::Secret& secret, std::string label, std::int64_t now) {
  if (!secret_) return nullptr;
  const auto pub = keys::public_key(secret);
  const std::string addr = address::encode(network_, keys::hash160(pub));
  if (const auto it = index_.find(addr); it != index_.end()) {
    Key& k = keys_[it->second];
    touch_keys();
    k.label = std::move(label);
    if (k.origin == Origin::hd) return &k;
    k.origin = Origin::imported;
    k.pubkey = hex::encode(pub);
    secret_->imported[addr] = secret;
    reseal();
    return &k;
  }
  if (const Key* pooled = find(addr); pooled != nullptr) {
    // A key of the pool: the wallet's own already, now with its label.
    Key key = *pooled;
    key.label = std::move(label);
    key.created = now;
    // push() erases the pool entry that `pooled` points to, so the key travels as a copy.
    return &push(std::move(key));
  }
  secret_->imported[addr] = secret;
  reseal();
  return &push(Key{addr, std::move(label), false, now, Origin::imported, 0, hex::encode(pub)});
}

const Key* Wallet::watch(const std::string& address, std::string label, std::int64_t now) {
  if (const auto it = index_.find(address); it != index_.end()) {
    Key& k = keys_[it->second];
    if (k.origin != Origin::watch) return nullptr;
    touch_keys();
    k.label = std::move(label);
    return &k;
  }
  // A key of the pool is the wallet's own: there is nothing to watch.
  if (find(address) != nullptr) return nullptr;
  return &push(Key{address, std::move(label), false, now, Origin::watch, 0, ""});
}

// Looks in index_ alone, so a pool address not handed out yet gives false.
bool Wallet::set_label(std::string_view address, std::string label) {
  const auto it = index_.find(std::string(address));
  if (it == index_.end()) return false;
  touch_keys();
  keys_[it->second].label = std::move(label);
  return true;
}

// Gives nothing for watched and legacy addresses, or while the secret is not loaded. A derived key
// is computed anew from its chain key and index, and must be hardened exactly as in
// derive_public(), or the signature would not match the address.
std::optional<keys::Secret> Wallet::private_key(std::string_view address) const {
  const Key* k = find(address);
  if (k == nullptr || !secret_) return std::nullopt;
  if (k->origin == Origin::imported) {
    const auto it = secret_->imported.find(k->address);
    if (it == secret_->imported.end()) return std::nullopt;
    return it->second;
  }
  if (k->origin != Origin::hd) return std::nullopt;
  const std::uint32_t index = words_ ? k->index : k->index | keys::kHardened;
  const auto child = keys::child(chain_keys_[k->change ? 1 : 0], index);
  if (!child) return std::nullopt;
  return child->key;
}

// unlocked_until is the first moment the wallet is locked again: with 100, a loaded wallet is open
// at 99 and locked at 100.
bool Wallet::locked(std::int64_t now) const {
  return encrypted() && (!secret_ || unlocked_until <= now);
}

// The secret must be loaded before the call. It stays in memory afterwards; the 0 in
// unlocked_until is what makes locked() true.
void Wallet::encrypt(std::string_view passphrase) {
  stretch_ = vault::new_stretch();
  vault_key_ = vault::stretch(passphrase, stretch_);
  sealed_ = vault::seal(*vault_key_, stretch_, secret_json(*secret_).dump());
  unlocked_until = 0;
}

// Proves the pass phrase by opening the vault. Success keeps the key, which reseal() needs, and
// loads the secret if a restart left it out. unlocked_until is left to the caller, and locked()
// goes by it.
bool Wallet::unlock(std::string_view passphrase) {
  if (!sealed_) return false;
  const vault::Stretch how{sealed_->salt, sealed_->rounds};
  const auto key = vault::stretch(passphrase, how);
  const auto plain = vault::open(key, *sealed_);
  if (!plain) return false;
  if (!secret_) learn(secret_from_json(Json::parse(*plain)));
  vault_key_ = key;
  stretch_ = how;
  return true;
}

// unlock() comes first because it checks the old pass phrase and also loads the secret, without
// which reseal() would do nothing and the old vault would stay.
bool Wallet::change_passphrase(std::string_view old_passphrase, std::string_view new_passphrase) {
  if (!unlock(old_passphrase)) return false;
  stretch_ = vault::new_stretch();
  vault_key_ = vault::stretch(new_passphrase, stretch_);
  reseal();
  return true;
}

// Needs the secret loaded: once the vault is dropped, secret_ is what to_json() has left to write.
bool Wallet::decrypt() {
  if (!secret_) return false;
  sealed_.reset();
  vault_key_.reset();
  unlocked_until = 0;
  return true;
}

std::int64_t Wallet::keypool_size(bool change) const {
  const int c = change ? 1 : 0;
  return pool_end_[c] - next_[c];
}

// The end moves only upwards: with next_ 10 and pool_end_ 30, a size of 5 leaves 30 and a size of
// 50 makes it 60.
void Wallet::refill(std::int64_t size) {
  for (int c = 0; c < 2; ++c)
    pool_end_[c] = std::max(pool_end_[c], next_[c] + size);
}

Json key_json(const Key& k) {
  return {{"address", k.address}, {"label", k.label},   {"change", k.change},
          {"created", k.created}, {"origin", origin_name(k.origin)},
          {"index", k.index},     {"pubkey", k.pubkey}};
}

// Writes either the vault or the secret, never both. The pool's keys are left out because they can
// be derived again from the chain keys and pool_end_.
Json to_json_without_keys(const Wallet& w) {
  Json chains = Json::array();
  for (const auto& p : w.chain_pubs_) {
    if (p) chains.push_back({{"key", hex::encode(p->key)}, {"chain", hex::encode(p->chain)}});
  }
  Json j{{"kind", w.words_ ? "words" : "wordless"}, {"encrypted", w.encrypted()}};
  if (w.sealed_) {
    j["vault"] = vault::to_json(*w.sealed_);
  } else {
    j["secret"] = secret_json(*w.secret_);
  }
  j["chains"] = std::move(chains);
  j["next"] = w.next_;
  j["pool"] = w.pool_end_;
  j["channels"] = w.channels;
  if (w.seen_from > 0) j["seen_from"] = w.seen_from;
  Json messages = Json::array();
  for (const auto& m : w.messages) {
    Json one{{"channel", m.channel}, {"time", m.time}, {"expire", m.expire}};
    if (m.ipfs_hash) one["ipfs_hash"] = *m.ipfs_hash;
    messages.push_back(std::move(one));
  }
  j["messages"] = std::move(messages);
  return j;
}

Json to_json(const Wallet& w) {
  Json keys = Json::array();
  for (const auto& k : w.keys_)
    keys.push_back(key_json(k));
  Json j = to_json_without_keys(w);
  j["keys"] = std::move(keys);
  return j;
}

Wallet wallet_from_json(const Json& j, address::Network network) {
  if (!j.contains("kind")) {
    // Written before the wallet had keys: new words, and the old addresses kept as ours.
    Wallet w = Wallet::from_words(network, keys::new_words(), "");
    for (const auto& k : j.at("keys")) {
      w.push(Key{k.at("address").get<std::string>(), k.at("label").get<std::string>(),
                 k.at("change").get<bool>(), k.at("created").get<std::int64_t>(), Origin::legacy, 0, ""});
    }
    return w;
  }
  Wallet w;
  w.network_ = network;
  w.words_ = j.at("kind").get<std::string>() == "words";
  // The public chain keys come from the file because an encrypted wallet has no secret yet to
  // derive them from.
  if (w.words_) {
    const Json& chains = j.at("chains");
    if (chains.size() != 2) throw std::runtime_error("a wallet with words needs both chain keys");
    for (std::size_t c = 0; c < 2; ++c)
      w.chain_pubs_[c] =
          keys::ExtPub{fixed_hex<33>(chains[c].at("key")), fixed_hex<32>(chains[c].at("chain"))};
  }
  w.next_ = j.at("next").get<std::array<std::int64_t, 2>>();
  w.pool_end_ = j.at("pool").get<std::array<std::int64_t, 2>>();
  for (const auto& k : j.at("keys")) {
    w.push(Key{k.at("address").get<std::string>(), k.at("label").get<std::string>(),
               k.at("change").get<bool>(), k.at("created").get<std::int64_t>(),
               origin_from(k.at("origin").get<std::string>()), k.at("index").get<std::uint32_t>(),
               k.at("pubkey").get<std::string>()});
  }
  w.channels = j.at("channels").get<std::vector<std::string>>();
  w.seen_from = j.value("seen_from", std::int64_t{0});
  // Written before the node kept messages: none.
  if (const auto it = j.find("messages"); it != j.end()) {
    for (const auto& m : *it) {
      Wallet::Message one{m.at("channel").get<std::string>(), std::nullopt, m.at("time").get<std::int64_t>(),
                          m.at("expire").get<std::int64_t>()};
      if (m.contains("ipfs_hash")) one.ipfs_hash = m.at("ipfs_hash").get<std::string>();
      w.messages.push_back(std::move(one));
    }
  }
  if (j.at("encrypted").get<bool>()) {
    // A restarted node is locked and does not know its secret until a pass phrase opens it.
    w.sealed_ = vault::sealed_from_json(j.at("vault"));
    // vault_key_ stays empty, so reseal() does nothing until unlock() succeeds.
    w.stretch_ = vault::Stretch{w.sealed_->salt, w.sealed_->rounds};
  } else {
    w.learn(secret_from_json(j.at("secret")));
  }
  return w;
}

// ---------------------------------------------------------------------------

bool from_me(const Wallet& w, const ledger::Tx& t) {
  // One input of ours is enough. Inputs without a value are passed over, and a transaction at a
  // height the wallet does not see counts as not ours.
  return w.sees(t.height) && std::any_of(t.inputs.begin(), t.inputs.end(),
                                         [&](const auto& m) { return m && w.is_mine(m->address); });
}

// Puts an owned plain coin into one of three sums. Coinbase coins are immature until ripe, then
// trusted; others are trusted once confirmed or, while waiting, when the wallet sent them itself.
// A waiting payment of 5 from someone else adds 5 to untrusted.
Balances balances(const Wallet& w, const ledger::Ledger& l, std::int64_t tip) {
  Balances b;
  for (const auto& c : l.coins()) {
    if (!c.asset.empty() || !w.owns(c)) continue;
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

// Unlike the trusted sum in balances(), a min_conf of 0 also lets in unconfirmed payments from
// others. Immature coinbase coins stay out whatever min_conf is.
std::int64_t balance_with(const Wallet& w, const ledger::Ledger& l, std::int64_t tip, std::int64_t min_conf) {
  std::int64_t sum = 0;
  for (const auto& c : l.coins()) {
    if (!c.asset.empty() || !w.owns(c) || immature(c, tip)) continue;
    if (confirmations(c.height, tip) >= min_conf) sum += c.amount;
  }
  return sum;
}

// An asset without a coin that passes is absent from the map, not listed as 0.
std::map<std::string, std::int64_t> asset_balances(const Wallet& w, const ledger::Ledger& l, std::int64_t tip,
                                                   std::int64_t min_conf) {
  std::map<std::string, std::int64_t> out;
  for (const auto& c : l.coins()) {
    if (c.asset.empty() || !w.owns(c)) continue;
    if (confirmations(c.height, tip) >= min_conf) out[c.asset] += c.amount;
  }
  return out;
}

std::vector<Entry> entries(const Wallet& w, const ledger::Ledger& l, std::int64_t tip, bool watch_only) {
  return entries_after(w, l, tip, watch_only, -1);
}

std::vector<Entry> entries_after(const Wallet& w, const ledger::Ledger& l, std::int64_t tip, bool watch_only,
                                 std::int64_t height) {
  std::vector<Entry> out;
  // Watched addresses are not the wallet's own: their payments stay out of its lists
  // unless the caller asks for them.
  auto own = [&](const std::string& a) -> const Key* {
    return w.is_mine(a) || (watch_only && w.is_watched(a)) ? w.find(a) : nullptr;
  };
  auto label_of = [&](const std::string& a) {
    const Key* k = own(a);
    return k ? k->label : std::string();
  };
  for (const auto& t : l.txs()) {
    // Waiting transactions have no block to compare, so they pass whatever height is given.
    if (t.height != ledger::kMempool && t.height <= height) continue;
    if (!w.sees(t.height)) continue;
    if (t.coinbase) {
      const auto conf = confirmations(t.height, tip);
      const char* category = conf == 0 ? "orphan" : conf < chain::kCoinbaseMaturity ? "immature" : "generate";
      for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
        const auto& o = t.outputs[i];
        if (o && own(o->address))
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
      // The fee is negative, like a sent amount: inputs of 1000 and outputs of 990 give -10. Asset
      // amounts stay out of both sums because they count another unit. With an unknown input the
      // difference would be wrong, so 0 is reported.
      fee = all_known ? -(in - outv) : 0;
    }
    for (std::uint32_t i = 0; i < t.outputs.size(); ++i) {
      const auto& o = t.outputs[i];
      if (!o) continue;
      const Key* key = own(o->address);
      // Change goes to addresses the wallet made for it; a payment back to one of its
      // receiving addresses shows as a send and a receive, as with the real wallet.
      if (mine_sent && key != nullptr && key->change) continue;
      if (mine_sent) {
        // The fee of the whole transaction is repeated on each of its send entries, so adding them
        // up would count it more than once.
        out.push_back({&t, "send", o->address, label_of(o->address), o->asset, -o->amount, i, fee});
      }
      if (key != nullptr) out.push_back({&t, "receive", o->address, key->label, o->asset, o->amount, i, {}});
    }
  }
  return out;
}

// Counts a transaction once even if the wallet both sent and received it; watched addresses do not
// count.
std::int64_t tx_count(const Wallet& w, const ledger::Ledger& l) {
  return std::count_if(l.txs().begin(), l.txs().end(), [&](const ledger::Tx& t) {
    if (!w.sees(t.height)) return false;
    return from_me(w, t) || std::any_of(t.outputs.begin(), t.outputs.end(),
                                        [&](const auto& m) { return m && w.is_mine(m->address); });
  });
}

std::int64_t fee_rate(const Wallet& w) {
  return std::max(w.paytxfee, kFeePerKb);
}

// Picks coins for the assets, then plain coins for outputs and fee, lays out the transaction and
// signs it when asked. The wallet changes only through add(), when a new change address is needed.
// Addresses in the request must already be valid, as their decoded form is used without a test.
std::expected<tx::Transaction, SendFailure> build_send(Wallet& w, const ledger::Ledger& l, std::int64_t tip,
                                                       const SendRequest& request, std::int64_t now) {
  const std::int64_t rate = fee_rate(w);
  std::int64_t need = 0;
  std::int64_t outputs_bytes = 0;
  for (const auto& o : request.outputs) {
    need += o.value;
    outputs_bytes += output_size(o);
  }
  constexpr std::int64_t kChangeBytes = 34;

  auto usable = [&](const ledger::Coin& c) {
    if (!w.owns(c) || immature(c, tip)) return false;
    if (request.from && c.address != *request.from) return false;
    return confirmations(c.height, tip) > 0 || trusted_waiting(w, l, c);
  };
  // Largest first keeps transactions small; ties in a fixed order keep sends repeatable.
  auto largest_first = [](const auto* a, const auto* b) {
    return a->amount != b->amount ? a->amount > b->amount
                                  : std::tie(a->txid, a->vout) < std::tie(b->txid, b->vout);
  };

  // Asset coins first: they are inputs too, and their change is an output the fee pays for.
  std::vector<const ledger::Coin*> asset_chosen;
  std::vector<tx::Output> asset_change;
  for (const auto& want : request.assets) {
    std::vector<const ledger::Coin*> held;
    for (const auto& c : l.coins()) {
      if (c.asset == want.name && usable(c)) held.push_back(&c);
    }
    std::sort(held.begin(), held.end(), largest_first);
    std::int64_t got = 0;
    for (const auto* c : held) {
      if (got >= want.amount) break;
      asset_chosen.push_back(c);
      got += c->amount;
    }
    if (got < want.amount) return std::unexpected(SendFailure::asset_insufficient);
    // Coins are spent whole, so a surplus must come back as a transfer output of value 0: coins of
    // 70 and 50 for a want of 100 return 20.
    if (got > want.amount) {
      std::string to = want.change_to;
      if (to.empty()) {
        const Key* key = w.add("", true, now);
        if (key == nullptr) return std::unexpected(SendFailure::keypool);
        to = key->address;
      }
      const auto decoded = address::decode(w.network(), to);
      asset_change.push_back(tx::Output{0, tx::asset_transfer(decoded->hash, want.name, got - want.amount)});
      outputs_bytes += output_size(asset_change.back());
    }
  }
  // fee_of() adds these to the count it is given, so chosen.size() below means plain coins alone.
  const std::size_t extra_inputs = asset_chosen.size();

  // A preset must be a known plain coin that passes usable(). Naming it twice fails too, since one
  // coin cannot be two inputs.
  std::vector<const ledger::Coin*> preset;
  for (const auto& prevout : request.preset) {
    const auto* c = l.coin(prevout);
    if (c == nullptr || !c->asset.empty() || !usable(*c) || std::find(preset.begin(), preset.end(), c) != preset.end())
      return std::unexpected(SendFailure::insufficient);
    preset.push_back(c);
  }
  std::vector<const ledger::Coin*> spendable;
  for (const auto& c : l.coins()) {
    if (c.asset.empty() && usable(c) && std::find(preset.begin(), preset.end(), &c) == preset.end())
      spendable.push_back(&c);
  }
  // Presets go in front after the sort, so the first preset.size() coins taken are the ones asked
  // for, in the order given.
  std::sort(spendable.begin(), spendable.end(), largest_first);
  spendable.insert(spendable.begin(), preset.begin(), preset.end());
  // With the fee taken from the amount, the coins need only cover the outputs.
  auto fee_of = [&](std::size_t inputs, std::int64_t bytes) {
    return fee_for(inputs + extra_inputs, bytes, rate);
  };
  auto owed = [&](std::size_t inputs, std::int64_t bytes) {
    return !request.subtract_from.empty() ? need : need + fee_of(inputs, bytes);
  };
  std::vector<const ledger::Coin*> chosen;
  std::int64_t total = 0;
  // Each further coin adds 148 bytes to pay for, so the target is worked out again every round.
  // Presets are taken even when fewer would do.
  for (const auto* c : spendable) {
    if (chosen.size() >= preset.size() && total >= owed(chosen.size(), outputs_bytes + kChangeBytes)) break;
    chosen.push_back(c);
    total += c->amount;
  }
  // At a rate of 1000 with one 34-byte output of 10000, a coin of 11000 owes 10226 and the 774
  // left becomes change. A coin of 10500 leaves 274, below kDust, so the change output is dropped;
  // the 10192 then owed is covered and the other 308 goes to the fee too.
  std::int64_t change = total - owed(chosen.size(), outputs_bytes + kChangeBytes);
  bool with_change = change >= kDust;
  if (!with_change && total < owed(chosen.size(), outputs_bytes))
    return std::unexpected(SendFailure::insufficient);
  if (chosen.empty() && asset_chosen.empty()) return std::unexpected(SendFailure::insufficient);
  const std::int64_t fee = fee_of(chosen.size(), outputs_bytes + (with_change ? kChangeBytes : 0));
  if (!with_change && request.subtract_from.empty()) change = 0;

  tx::Transaction t;
  t.lock_time = static_cast<std::uint32_t>(tip);  // as wallets do, against fee sniping
  std::vector<const ledger::Coin*> inputs = chosen;
  inputs.insert(inputs.end(), asset_chosen.begin(), asset_chosen.end());
  for (const auto* c : inputs) {
    tx::Input in;
    in.prevout.hash = *codec::from_reversed_hex(c->txid);
    in.prevout.index = c->vout;
    // One below the maximum, because lock_time is ignored when the inputs all have the final
    // sequence.
    in.sequence = 0xFFFFFFFE;
    t.inputs.push_back(std::move(in));
  }
  t.outputs = request.outputs;
  // The indexes refer to request.outputs, so the fee is taken off before change outputs are
  // inserted.
  if (!request.subtract_from.empty()) {
    const auto shares = static_cast<std::int64_t>(request.subtract_from.size());
    for (std::size_t k = 0; k < request.subtract_from.size(); ++k) {
      const auto index = request.subtract_from[k];
      // The first output listed also bears the remainder: a fee of 227 over two outputs takes 114
      // and 113.
      const std::int64_t share = fee / shares + (k == 0 ? fee % shares : 0);
      if (index >= t.outputs.size() || t.outputs[index].value - share < kDust)
        return std::unexpected(SendFailure::fee_exceeds_amount);
      t.outputs[index].value -= share;
    }
    change = total - need;
    with_change = change >= kDust;
  }
  t.outputs.insert(t.outputs.end(), asset_change.begin(), asset_change.end());
  if (with_change) {
    std::string change_address;
    // A send tied to one address returns its change there, even if change_to is set as well.
    if (request.from || request.change_to) {
      change_address = request.from ? *request.from : *request.change_to;
    } else {
      const Key* key = w.add("", true, now);
      if (key == nullptr) return std::unexpected(SendFailure::keypool);
      change_address = key->address;
    }
    const auto decoded = address::decode(w.network(), change_address);
    // Asset outputs come last in a transaction, so the change goes before them.
    const auto first_asset = std::find_if(t.outputs.begin(), t.outputs.end(), [](const tx::Output& o) {
      const auto d = tx::read_script(o.script);
      return d && d->asset;
    });
    t.outputs.insert(first_asset, tx::Output{change, tx::pay_to(*decoded)});
  }
  // sign_inputs() matches coins to inputs by position, and `inputs` has the order in which
  // t.inputs was filled.
  if (request.sign) sign_inputs(w, t, inputs);
  return t;
}

// Looks up the coins and keys of the inputs before signing, so an unknown coin or a missing key
// gives false and leaves t as it was. A transaction without inputs gives false too.
bool sign_own_inputs(const Wallet& w, const ledger::Ledger& ledger, tx::Transaction& t) {
  std::vector<const ledger::Coin*> spent;
  for (const auto& in : t.inputs) {
    const auto* coin = ledger.coin(in.prevout);
    if (coin == nullptr || !w.private_key(coin->address)) return false;
    spent.push_back(coin);
  }
  sign_inputs(w, t, spent);
  return !t.inputs.empty();
}

}  // namespace wallet
