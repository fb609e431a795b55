// The node's wallet: its addresses and labels, encryption state, and what the
// ledger means for it (balances, the entries of its transaction lists, new sends).
//
// Keys are not derived yet: an address is 20 random bytes. Coins are therefore
// spent with empty unlocking scripts until the wallet holds real keys.
#pragma once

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
#include "ledger.h"
#include "tx.h"

namespace wallet {

inline constexpr std::int64_t kKeypoolSize = 1000;
// 0.01 RVN per 1000 bytes, the network's minimum relay fee.
inline constexpr std::int64_t kFeePerKb = 1'000'000;

struct Key {
  std::string address;
  std::string label;
  bool change = false;
  std::int64_t created = 0;
};

class Wallet {
 public:
  const std::vector<Key>& keys() const { return keys_; }
  const Key* find(std::string_view address) const;
  bool is_mine(std::string_view address) const { return find(address) != nullptr; }
  const Key& add(address::Network network, std::string label, bool change, std::int64_t now);

  bool encrypted = false;
  std::int64_t unlocked_until = 0;  // unix time; meaningful only when encrypted

  friend Json to_json(const Wallet& wallet);
  friend Wallet wallet_from_json(const Json& value);

 private:
  std::vector<Key> keys_;
  std::unordered_map<std::string, std::size_t> index_;
};

Json to_json(const Wallet& wallet);
Wallet wallet_from_json(const Json& value);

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
std::vector<Entry> entries(const Wallet& wallet, const ledger::Ledger& ledger, std::int64_t tip);

// How many transactions pay the wallet or spend from it.
std::int64_t tx_count(const Wallet& wallet, const ledger::Ledger& ledger);

// A payment of `amount` satoshis to `to`, from the wallet's spendable coins, with
// change to a new change address. Nothing when the coins do not cover amount and fee.
std::optional<tx::Transaction> build_send(Wallet& wallet, const ledger::Ledger& ledger,
                                          address::Network network, std::int64_t tip,
                                          const address::Decoded& to, std::int64_t amount, std::int64_t now);

}  // namespace wallet
