// The running node: its settings and its whole state, the chain and ledger in
// one JSON file of the data folder, the wallet in "wallet.dat" beside it (as
// the real node keeps it, so a wallet file put there runs at the next start).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chain.h"
#include "common/core.h"
#include "ledger.h"
#include "settings.h"
#include "snapshots.h"
#include "wallet.h"

namespace node {

inline constexpr std::string_view kVersionText = "v4.8.0-standin";
inline constexpr int kVersionNumber = 4080000;

// A JSON-RPC error as the node answers it.
struct RpcError {
  int code = -1;
  std::string message;
};
using Reply = std::expected<Json, RpcError>;

// A method's refusal with the node's code and message.
inline std::unexpected<RpcError> refuse(int code, std::string message) {
  return std::unexpected(RpcError{code, std::move(message)});
}

// The standard error codes callers test for.
namespace code {
inline constexpr int kMisc = -1;
inline constexpr int kType = -3;
inline constexpr int kWallet = -4;
inline constexpr int kInvalidAddress = -5;  // also "not found" for blocks and wallet transactions
inline constexpr int kInsufficientFunds = -6;
inline constexpr int kInvalidParameter = -8;
inline constexpr int kKeypoolRanOut = -12;
inline constexpr int kUnlockNeeded = -13;
inline constexpr int kPassphraseIncorrect = -14;
inline constexpr int kWrongEncState = -15;
inline constexpr int kDeserialization = -22;
inline constexpr int kVerify = -25;
inline constexpr int kVerifyRejected = -26;
inline constexpr int kAlreadyInChain = -27;
inline constexpr int kInWarmup = -28;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kParse = -32700;
}  // namespace code

// Which of the optional indexes are built over the whole chain. An index that
// "vezav.conf" switches on for a chain that already has blocks is built only by
// a finished -reindex, as with the real node.
struct Indexes {
  bool asset = false;
  bool address = false;
};

struct State {
  chain::Chain chain;
  ledger::Ledger ledger;
  wallet::Wallet wallet;
  Indexes indexes;
  snapshots::Book rewards;
};

class Node {
 public:
  // Loads the state of the settings' network, or starts a new chain. A state file
  // that cannot be read is moved aside (and logged), never overwritten.
  explicit Node(settings::Settings settings);

  const settings::Settings& settings() const { return settings_; }
  address::Network network() const { return settings_.network; }
  std::int64_t now() const { return state.chain.now(); }

  // Why the node cannot start (a wallet file it cannot load), or nothing.
  const std::optional<std::string>& start_error() const { return start_error_; }

  // The wallet file of the settings' network.
  std::filesystem::path wallet_path() const;
  // The wallet as its file holds it.
  std::string wallet_text() const;

  // While set, "backupwallet" leaves an empty copy (a test fault).
  bool empty_backup = false;

  // A rescanblockchain under way, and whether abortrescan asked it to end.
  struct Rescan {
    bool running = false;
    bool abort = false;
  };
  Rescan rescan;

  // Set by a method after which the node shuts down once it has answered
  // ("stop", "encryptwallet").
  void request_stop() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }

  // Makes the latest change durable before the node answers it: appends what
  // changed since the last save to the state's journal, and now and then (and
  // at a clean stop, through compact()) folds the journal into the state file.
  // A failure is logged.
  void save();
  // Writes the whole state file crash-safe and empties the journal.
  void compact();
  void log(std::string_view line) const;

  // A -reindex or -reindex-chainstate run: the reported blocks start again at 0
  // and grow back to the height the chain had, over settings().reindex_ms, while
  // the node answers. advance() catches the run up with the clock (logging each
  // new tip) and, at its end, counts the switched-on indexes as built; it runs
  // before every node method.
  void advance();
  bool rebuilding() const { return rebuild_.has_value(); }
  // Lets a held rebuild run from now on (see Settings::reindex_hold).
  void release_rebuild();
  std::int64_t reported_tip() const;
  double reported_progress() const;
  // Whether an index is switched on and built, so its methods answer.
  bool asset_index_ready() const;
  bool address_index_ready() const;
  // The first settings().warmup_ms after the start, when node methods answer -28.
  bool warming_up() const;

  State state;

 private:
  struct Rebuild {
    std::chrono::steady_clock::time_point since;
    std::int64_t target = 0;
    std::int64_t done = 0;
    bool held = false;
  };
  void settle_indexes();

  std::optional<Rebuild> rebuild_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  // What the files on disk hold, to save only what a change touched. The lists
  // that grow with the node's history are kept as saved; the rest is small
  // and kept as its saved text.
  struct Saved {
    std::vector<ledger::Tx> txs;
    std::vector<ledger::Coin> coins;
    std::vector<std::int64_t> mined_times;
    std::string rest;
    std::string wallet;  // the text "wallet.dat" holds
    // What `wallet` was made from, beside its keys: while the wallet's keys
    // keep `wallet_keys` and the rest lays out as `wallet_rest`, the file
    // holds the wallet and is not made again.
    std::string wallet_rest;
    std::uint64_t wallet_keys = 0;
    bool encrypted = false;
    std::int64_t seq = 0;  // changes folded into the state file or appended to the journal
    std::uintmax_t journal_bytes = 0;
    std::uintmax_t state_bytes = 0;
  };
  void remember_saved(std::uintmax_t state_bytes);
  void set_aside_journal(const char* why);
  // Writes "wallet.dat" when the wallet changed since it was last written.
  void save_wallet();
  // The wallet's text, as wallet_text() lays it out, from `rest` (the wallet
  // without its keys, laid out alone) and each key's text, made again only
  // for keys that changed.
  std::string wallet_text_from(const std::string& rest);

  // Each key of the wallet with the text it has in "wallet.dat", as of the
  // keys' version `key_texts_version`.
  struct KeyText {
    wallet::Key key;
    std::string text;
  };
  std::vector<KeyText> key_texts_;
  std::uint64_t key_texts_version_ = 0;
  // A new wallet from the start's words (-mnemonic), or new ones.
  wallet::Wallet fresh_wallet() const;

  Saved saved_;
  settings::Settings settings_;
  std::string file_name_;
  bool writable_ = true;
  bool stop_requested_ = false;
  std::optional<std::string> start_error_;
};

// The whole state, the wallet included (what "standin_state" shows).
Json to_json(const State& state);

// The state a node started on `datadir` would load: the state file with its
// journal applied. Throws where they cannot be read.
Json saved_state(const std::filesystem::path& datadir, address::Network network);

}  // namespace node
