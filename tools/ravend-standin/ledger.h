// What the node knows of transactions: those it has seen (with the coins each one
// spent and created), the unspent coins, and the asset registry.
//
// Blocks below the chain's base exist only as numbers, so the ledger does not
// know every coin: a transaction spending an unknown coin is taken on trust, while
// one spending a coin that a known transaction already spent is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "address.h"
#include "common/core.h"
#include "tx.h"

namespace ledger {

// The height of a transaction or coin that waits in the mempool.
inline constexpr std::int64_t kMempool = -1;

struct Coin {
  std::string txid;
  std::uint32_t vout = 0;
  std::string address;      // empty for a script the node cannot name
  std::string script;       // hex
  std::string asset;        // empty for RVN
  std::int64_t amount = 0;  // satoshis, or 1e-8 units of the asset
  std::int64_t height = kMempool;
  bool coinbase = false;
  bool operator==(const Coin&) const = default;
};

// One side of a transaction as the node saw it on arrival.
struct Movement {
  std::string address;
  std::string asset;
  std::int64_t amount = 0;
  bool operator==(const Movement&) const = default;
};

// Where a transaction that has no block stands.
enum class Status {
  active,      // in a block, or waiting in the mempool
  dropped,     // fell out of the mempool; its inputs stay spent for the wallet
  abandoned,   // given up by the wallet: its inputs are free again
  conflicted,  // another transaction spent an input of it in a block
};

struct Tx {
  std::string txid;
  std::string hex;
  std::int64_t height = kMempool;
  std::int64_t time = 0;  // when the node first saw it
  bool coinbase = false;
  std::vector<std::optional<Movement>> inputs;   // nothing where the spent coin was unknown
  std::vector<std::optional<Movement>> outputs;  // nothing for scripts the node cannot read
  std::vector<tx::OutPoint> spends;
  std::vector<Coin> spent;  // the known coins it spent, as they were
  Status status = Status::active;
  std::string conflict;  // conflicted: the txid that took its place
  std::string comment;   // the wallet's note on a send it made
  std::string comment_to;
  std::string message;  // the IPFS hash an asset transfer or channel message carries
  std::int64_t expire = 0;
  std::size_t size() const { return hex.size() / 2; }
  bool waiting() const { return height == kMempool && status == Status::active; }
  bool operator==(const Tx&) const = default;
};

struct Asset {
  std::int64_t amount = 0;  // supply in 1e-8 units
  int units = 0;
  bool reissuable = false;
  std::string ipfs_hash;
  // Where the asset came onto the chain: the issuing transaction's block when
  // the node issued it, else the height it was set at (kMempool: not yet).
  std::string txid;
  std::int64_t height = kMempool;
};

// One change of restriction state a transaction made: a qualifier tag given to
// or taken from an address, a restricted asset frozen or unfrozen for one
// address or (an empty address) as a whole.
struct Restriction {
  enum class Kind { tag, freeze };
  Kind kind = Kind::tag;
  std::string name;     // "#TAG" or "$ASSET"
  std::string address;  // empty: the whole asset
  bool on = true;
  std::string txid;
};

enum class Refusal { conflict, spent };

class Ledger {
 public:
  const std::vector<Tx>& txs() const { return txs_; }
  const std::vector<Coin>& coins() const { return coins_; }
  std::map<std::string, Asset>& assets() { return assets_; }
  const std::map<std::string, Asset>& assets() const { return assets_; }

  const Tx* find(const std::string& txid) const;

  // The restriction changes in the order they were sent; only those whose
  // transaction is still active (in a block or waiting) count.
  void add_restriction(Restriction change) { restrictions_.push_back(std::move(change)); }
  // Whether `name` is in force for `address` (an empty one: the whole asset).
  bool restricted(Restriction::Kind kind, const std::string& name, const std::string& address) const;
  // The names in force for `address`, sorted.
  std::vector<std::string> names_for(Restriction::Kind kind, const std::string& address) const;
  // The addresses `name` is in force for, sorted (never the empty one).
  std::vector<std::string> addresses_for(Restriction::Kind kind, const std::string& name) const;

  // Why the transaction may not spend its inputs: one is already spent by a
  // transaction in a block (spent) or waiting in the mempool (conflict).
  std::optional<Refusal> spend_refusal(const tx::Transaction& transaction) const;
  // The unspent output an input names, when the node holds it.
  const Coin* coin(const tx::OutPoint& prevout) const;

  // Takes a new transaction into the mempool (kMempool) or straight into a block.
  // Spends the coins its inputs name and adds its outputs as coins.
  std::expected<const Tx*, Refusal> accept(const tx::Transaction& transaction, address::Network network,
                                           std::int64_t height, std::int64_t time);

  // A coin whose creating transaction lies before anything the node keeps.
  void add_loose_coin(Coin coin);
  // Removes every coin the predicate picks.
  template <class Pred>
  void drop_coins(Pred pred) {
    std::erase_if(coins_, pred);
  }
  // Forgets transactions (and the coins they made) the predicate picks.
  void drop_txs(const std::function<bool(const Tx&)>& pred);

  // Takes a waiting transaction out of the mempool (Status::dropped); its outputs go.
  bool drop(const std::string& txid);
  // Gives up a transaction that is neither in a block nor in the mempool nor
  // conflicted: the coins it spent come back. False when it is not eligible.
  bool abandon(const std::string& txid);
  // The wallet's note on one of its transactions.
  void set_comment(const std::string& txid, std::string comment);
  void set_comment_to(const std::string& txid, std::string comment_to);
  void set_message(const std::string& txid, std::string message, std::int64_t expire);
  // Puts `replacement`, which spends an input of the unconfirmed `txid`, into the
  // block at `height` in its place; `txid` is then conflicted and its other inputs are free again.
  std::expected<const Tx*, Refusal> conflict(const std::string& txid, const tx::Transaction& replacement,
                                             address::Network network, std::int64_t height,
                                             std::int64_t time);

  // Puts every waiting transaction and coin into the block at `height`.
  void confirm_mempool(std::int64_t height);
  // Undoes blocks above `height`: their transactions wait again, their coinbases vanish.
  void disconnect_above(std::int64_t height);

  std::int64_t mempool_count() const;
  std::int64_t mempool_bytes() const;

  friend Json to_json(const Ledger& ledger);
  friend Json to_json_without_lists(const Ledger& ledger);
  friend Ledger ledger_from_json(const Json& value);

 private:
  void reindex();
  bool counts(const std::string& txid) const;
  Tx* find_mutable(const std::string& txid);
  std::vector<Tx> txs_;
  std::vector<Coin> coins_;
  std::map<std::string, Asset> assets_;
  std::vector<Restriction> restrictions_;
  std::unordered_map<std::string, std::size_t> by_txid_;
};

Json to_json(const Ledger& ledger);
// Without the transactions and coins, which the state journal saves one by one.
Json to_json_without_lists(const Ledger& ledger);
Json tx_json(const Tx& tx);
Json coin_json(const Coin& coin);
// Throws on a malformed value.
Ledger ledger_from_json(const Json& value);

}  // namespace ledger
