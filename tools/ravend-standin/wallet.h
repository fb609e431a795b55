// The node's wallet: its keys and labels, its recovery words, encryption with a
// pass phrase, the key pool, and what the ledger means for it (balances, the
// entries of its transaction lists, new sends).
//
// Keys are hierarchical. A wallet made from recovery words derives its addresses
// along m/44'/175'/0'/{change}/{index} (coin type 1 off the main network); one
// made without words derives along m/0'/{change}'/{index}' from a random seed.
// Imported keys and watched addresses stand beside them.
//
// The words, the seed and imported keys are the wallet's secret. An unencrypted
// wallet keeps it in its state as it is; an encrypted one keeps it sealed under
// the pass phrase and knows it in memory only once a pass phrase opened it in
// this run. Addresses of a wallet with words come from public keys, so a locked
// wallet still hands out new addresses from its key pool.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address.h"
#include "common/core.h"
#include "keys.h"
#include "ledger.h"
#include "tx.h"
#include "vault.h"

namespace wallet {

inline constexpr std::int64_t kKeypoolSize = 1000;
// 0.01 RVN per 1000 bytes, the network's minimum relay fee.
inline constexpr std::int64_t kFeePerKb = 1'000'000;

enum class Origin {
  hd,        // derived from the wallet's seed
  imported,  // a private key brought in from elsewhere
  watch,     // an address watched without a key
  legacy,    // an address of an older state file, which had no keys yet
};

struct Key {
  std::string address;
  std::string label;
  bool change = false;
  std::int64_t created = 0;
  Origin origin = Origin::hd;
  std::uint32_t index = 0;  // hd: the position on its chain
  std::string pubkey;       // compressed, hex; empty for watched and legacy addresses
  bool operator==(const Key&) const = default;
};

struct Secret {
  std::string words;                             // empty for a wallet made without words
  std::string passphrase;                        // the words' own (BIP39) pass phrase, not the wallet's
  codec::Bytes seed;                             // a wallet without words: its random seed
  std::map<std::string, keys::Secret> imported;  // by address
};

class Wallet {
 public:
  static Wallet from_words(address::Network network, const std::string& words, const std::string& passphrase);
  static Wallet without_words(address::Network network);

  address::Network network() const { return network_; }
  bool has_words() const { return words_; }
  const std::vector<Key>& keys() const { return keys_; }
  // Changes whenever a key is added or altered, to a number no other list of
  // keys had: a writer that kept the keys' text under this number need not
  // look at them again while it stays. A copy keeps the number of what it
  // copied.
  std::uint64_t keys_version() const { return keys_version_; }
  // Any key, watched addresses included, and the keys of the key pool that
  // are not handed out yet: the pool is made ahead, so a payment to any of its
  // addresses is the wallet's own, as a restored wallet finds on a rescan.
  const Key* find(std::string_view address) const;
  // Whether the wallet spends from the address (a key of its own, not a watched one).
  bool is_mine(std::string_view address) const;
  bool is_watched(std::string_view address) const;
  // Whether the wallet knows of what a block at `height` (or the mempool) holds:
  // a wallet made from recovery words on a chain that already had blocks is born
  // at the tip and learns of older blocks only from a rescan.
  bool sees(std::int64_t height) const { return height == ledger::kMempool || height >= seen_from; }
  // A coin the wallet spends from: its own address, in a block it has seen.
  bool owns(const ledger::Coin& coin) const { return is_mine(coin.address) && sees(coin.height); }
  // The first block the wallet has looked at (0: all of them).
  std::int64_t seen_from = 0;

  // The next address of the receiving or change chain, topping the key pool up
  // when the wallet is open. Nothing when the pool ran out while locked.
  const Key* add(std::string label, bool change, std::int64_t now);
  // A wallet restored from its words knows the first address of each chain at
  // once, as the node's pre-made key pool holds them; add() hands them out
  // when their turn comes.
  void know_first_keys(std::int64_t now);
  // The derivation path of an HD key as the node shows it; empty for others.
  std::string path_of(const Key& key) const;
  // Needs the secret (an open wallet). Answers the key; an address the wallet
  // already has keeps its key and takes the new label.
  const Key* import_secret(const keys::Secret& secret, std::string label, std::int64_t now);
  // Nothing when the wallet already holds a key for the address.
  const Key* watch(const std::string& address, std::string label, std::int64_t now);
  // Names one of the wallet's addresses (an empty label clears it); false for an unknown address.
  bool set_label(std::string_view address, std::string label);
  // The private key of one of the wallet's addresses, while the secret is known.
  std::optional<keys::Secret> private_key(std::string_view address) const;

  bool encrypted() const { return sealed_.has_value(); }
  bool secret_known() const { return secret_.has_value(); }
  const Secret* secret() const { return secret_ ? &*secret_ : nullptr; }
  // Keys are out of reach: encrypted and not unlocked until after `now`.
  bool locked(std::int64_t now) const;
  std::int64_t unlocked_until = 0;  // unix time; meaningful only when encrypted

  // Seals the secret under a new pass phrase; the wallet is then locked.
  void encrypt(std::string_view passphrase);
  // Whether the pass phrase opens the seal; a right one makes the secret known.
  bool unlock(std::string_view passphrase);
  bool change_passphrase(std::string_view old_passphrase, std::string_view new_passphrase);
  // Back to an unencrypted wallet (a test control); false while the secret is unknown.
  bool decrypt();

  // Keys waiting in the pool of the receiving (false) or change (true) chain.
  std::int64_t keypool_size(bool change) const;
  // Grows both pools to at least `size` keys.
  void refill(std::int64_t size);

  // The fee rate set by settxfee (satoshis per 1000 bytes; 0 for the default).
  // A setting of the running node, as with the real one: not saved.
  std::int64_t paytxfee = 0;
  // The message channels the wallet follows.
  std::vector<std::string> channels;
  // Messages that reached the node, oldest first: on a channel the wallet
  // follows they show in viewallmessages. The hash may be missing (a message
  // put in by a test); an expiry of 0 is none.
  struct Message {
    std::string channel;
    std::optional<std::string> ipfs_hash;
    std::int64_t time = 0;
    std::int64_t expire = 0;
  };
  std::vector<Message> messages;

  friend Json to_json(const Wallet& wallet);
  friend Json to_json_without_keys(const Wallet& wallet);
  friend Wallet wallet_from_json(const Json& value, address::Network network);

 private:
  void learn(Secret secret);
  void reseal();
  const Key& push(Key key);
  static std::uint64_t next_keys_version();
  void touch_keys() { keys_version_ = next_keys_version(); }
  std::optional<keys::PubKey> derive_public(int chain, std::uint32_t index) const;
  // Derives the pool's keys not derived yet, up to the end of each chain's
  // pool. A wallet without words derives hardened keys, so only while its
  // secret is known.
  void derive_pool() const;

  address::Network network_ = address::Network::main;
  bool words_ = true;
  std::vector<Key> keys_;
  std::uint64_t keys_version_ = next_keys_version();
  std::unordered_map<std::string, std::size_t> index_;
  std::array<std::optional<keys::ExtPub>, 2> chain_pubs_;  // wallets with words
  std::array<std::int64_t, 2> next_{0, 0};
  std::array<std::int64_t, 2> pool_end_{kKeypoolSize, kKeypoolSize};
  // The pool's keys by address, derived when an address is first looked up
  // that no handed-out key has: they follow from the chain keys, so they are
  // never saved. Each chain is derived up to pool_derived_.
  mutable std::unordered_map<std::string, Key> pool_;
  mutable std::array<std::int64_t, 2> pool_derived_{0, 0};

  std::optional<Secret> secret_;
  std::array<keys::ExtKey, 2> chain_keys_{};  // valid while the secret is known
  std::optional<vault::Sealed> sealed_;
  std::optional<vault::Key> vault_key_;  // known with the secret of an encrypted wallet
  vault::Stretch stretch_;
};

Json to_json(const Wallet& wallet);
// Without the keys, which the state journal saves one by one.
Json to_json_without_keys(const Wallet& wallet);
Json key_json(const Key& key);
// Throws on a malformed value. A wallet of an older state file, without keys,
// comes back with new recovery words; its addresses stay its own (Origin::legacy).
Wallet wallet_from_json(const Json& value, address::Network network);

// Confirmations of something at `height` with the chain's tip at `tip`.
inline std::int64_t confirmations(std::int64_t height, std::int64_t tip) {
  return height >= 0 && height <= tip ? tip - height + 1 : 0;
}

bool from_me(const Wallet& wallet, const ledger::Tx& tx);

struct Balances {
  std::int64_t trusted = 0;    // confirmed, plus our own unconfirmed change
  std::int64_t untrusted = 0;  // others' payments still waiting
  std::int64_t immature = 0;   // coinbase not yet spendable
};
Balances balances(const Wallet& wallet, const ledger::Ledger& ledger, std::int64_t tip);

// Spendable RVN with at least `min_conf` confirmations (0 takes waiting coins too).
std::int64_t balance_with(const Wallet& wallet, const ledger::Ledger& ledger, std::int64_t tip,
                          std::int64_t min_conf);

// The wallet's holding of each asset, ownership tokens included.
std::map<std::string, std::int64_t> asset_balances(const Wallet& wallet, const ledger::Ledger& ledger,
                                                   std::int64_t tip, std::int64_t min_conf);

// One line of listtransactions and listsinceblock.
struct Entry {
  const ledger::Tx* tx = nullptr;
  std::string category;  // "send", "receive", "generate", "immature", "orphan"
  std::string address;
  std::string label;
  std::string asset;        // empty for RVN
  std::int64_t amount = 0;  // negative for sends
  std::uint32_t vout = 0;
  std::optional<std::int64_t> fee;  // sends of RVN: negative
};
// With `watch_only`, payments to watched addresses are listed too.
std::vector<Entry> entries(const Wallet& wallet, const ledger::Ledger& ledger, std::int64_t tip,
                           bool watch_only = false);
// The same for the transactions in a block after `height` or in none.
std::vector<Entry> entries_after(const Wallet& wallet, const ledger::Ledger& ledger, std::int64_t tip,
                                 bool watch_only, std::int64_t height);

// How many transactions pay the wallet or spend from it.
std::int64_t tx_count(const Wallet& wallet, const ledger::Ledger& ledger);

// The fee rate sends use: the wallet's own when set, never below the relay fee.
std::int64_t fee_rate(const Wallet& wallet);

// Units of an asset the wallet pays out of its own holding; what is left of the
// coins it takes goes back to `change_to` (a new change address when empty).
struct AssetSpend {
  std::string name;
  std::int64_t amount = 0;  // 1e-8 units
  std::string change_to;
};

struct SendRequest {
  std::vector<tx::Output> outputs;  // what is paid; asset outputs carry no RVN
  // The assets the outputs move, taken from the wallet's coins of each.
  std::vector<AssetSpend> assets;
  // Outputs (by index) the fee comes out of instead of on top of them, in equal
  // shares; the first of them pays what does not divide.
  std::vector<std::size_t> subtract_from;
  // Left unsigned: a draft funded for a caller who signs (or only prices) it later.
  bool sign = true;
  // Spend only this address's coins and send the change back to it.
  std::optional<std::string> from;
  // Where the change goes instead of a new change address.
  std::optional<std::string> change_to;
  // Coins the transaction must spend, first and in this order (a draft's own
  // inputs); more are added only when they do not cover the outputs. Each
  // must be an unspent coin of the wallet's, else the send is insufficient.
  std::vector<tx::OutPoint> preset;
};

enum class SendFailure { insufficient, keypool, asset_insufficient, fee_exceeds_amount };

// A signed transaction paying the request from the wallet's spendable coins, the
// fee at fee_rate(), change to the `from` address, `change_to` or a new change
// address, placed before any asset outputs.
std::expected<tx::Transaction, SendFailure> build_send(Wallet& wallet, const ledger::Ledger& ledger,
                                                       std::int64_t tip, const SendRequest& request,
                                                       std::int64_t now);

// Signs every input of `t` when each spends a coin the ledger holds with a key
// the wallet has, and answers true; otherwise signs nothing and answers false.
bool sign_own_inputs(const Wallet& wallet, const ledger::Ledger& ledger, tx::Transaction& t);

}  // namespace wallet
