// The mini feed's model: wallet rows, the deposit tracker, node health and the
// event queue behind the mini window, the standby screen, the lock screen and
// the tray text.
//
// Plain in-memory logic without input or output: every caller holds the mini
// window's feed lock around each call, so nothing here locks. Nothing is kept
// on disk; a program start begins empty.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/core.h"

namespace mini_feed {

// At most this many elements of one listing are looked at.
inline constexpr std::size_t kListingLimit = 4096;
// At most this many row keys are remembered; the oldest first seen go first.
inline constexpr std::size_t kKeyLimit = 4096;
// At most this many events wait for delivery; later ones are dropped.
inline constexpr std::size_t kPendingLimit = 200;

enum class Kind {
  deposit_seen,       // an incoming payment appeared with fewer confirmations than needed
  deposit_confirmed,  // an incoming payment reached the needed confirmations
  deposit_dropped,    // a seen, unconfirmed payment now shows negative confirmations
  order,              // a customer placed an order (pushed by the assistant's notifier)
  node_down,          // the node stopped answering (the watcher's failure rule)
  node_disconnected,  // the node has no peers
  node_stalled,       // no new block for at least 15 minutes
  node_recovered,     // healthy again after down, disconnected or stalled
  awake_lost,         // the computer may sleep although it should stay awake
};

// The serialised name ("deposit_seen", ...).
std::string_view kind_name(Kind kind);

struct Event {
  std::optional<double> amount;      // the payment's absolute amount, deposit events only
  std::optional<std::string> asset;  // the asset of an asset payment; none for RVN
  std::int64_t at = 0;               // Unix seconds when raised
  bool sale = false;                 // a sale payment; order events carry true
  Kind kind = Kind::order;
};

// One wallet transaction entry as the feed keeps it.
struct Row {
  std::string key;  // "txid:vout:unit:in" or "...:out"; identifies the entry across listings
  std::optional<std::string> asset;
  double amount = 0;  // absolute value
  std::int64_t confirmations = 0;  // negative for a conflicted entry
  std::int64_t time = 0;           // Unix seconds, 0 when the entry has none
  bool incoming = false;           // "receive"; false for "send"
  bool sale = false;               // incoming, labelled "order" or "sell:..."
};

// One entry of a wallet listing; none for other categories ("generate",
// "immature", ...), a missing or oversized txid, or a non-object.
std::optional<Row> row_from(const Json& entry);

// The rows of a "listsinceblock" answer: "transactions" then
// "asset_transactions", at most kListingLimit elements looked at in all.
std::vector<Row> rows_from_listsinceblock(const Json& answer);

// The deposit tracker: turns successive listings into deposit events.
struct Tracker {
  std::deque<std::string> order;  // keys in first-seen order
  std::unordered_map<std::string, Row> rows;
  std::unordered_set<std::string> confirmed;
  std::unordered_set<std::string> seen;
  bool primed = false;  // the first ingest records silently

  // Feeds one listing; answers the events it raises, in row order. need below
  // 1 counts as 1.
  std::vector<Event> ingest(std::vector<Row> listing, std::int64_t need, std::int64_t now);

  // At most five rows for the small windows: newest time first, equal times
  // later-first-seen first; rows with negative confirmations left out.
  std::vector<const Row*> recent() const;
};

enum class NodeState { unknown, ok, syncing, rescanning, down, disconnected, stalled };

// The serialised name ("unknown", "ok", ...).
std::string_view state_name(NodeState state);

// The node-health observer.
struct Health {
  std::optional<std::uint64_t> last_height;  // height at the last progress mark
  std::optional<std::uint64_t> blocks;
  std::optional<std::int64_t> peers;
  std::optional<std::uint64_t> behind;
  std::int64_t progress_at = 0;  // when the height last changed (or the stall timer restarted)
  std::int64_t seen_at = 0;      // when the last reading was made
  bool ever_ok = false;          // seen "ok" or "syncing" since the program started
  NodeState state = NodeState::unknown;
  std::uint8_t failures = 0;          // consecutive failed node calls, saturating
  std::uint8_t zero_peer_checks = 0;  // consecutive readings with no peers, saturating

  // One successful reading of the node.
  std::optional<Event> observe(std::uint64_t blocks, std::uint64_t headers, std::int64_t peers, std::int64_t now);

  // The watcher's failure rule: the node did not answer. The second failure in
  // a row sets "down" (node_down once, and only after the node was healthy).
  std::optional<Event> node_failed(std::int64_t now);

  // The node refused with the wallet-restore sentence: "rescanning", no
  // failure counted, no event.
  void restore_refused();
};

// The queue of events waiting for the mini window's delivery.
struct Bundler {
  std::optional<std::int64_t> last_delivery;  // set by the delivery only
  std::vector<Event> items;                   // arrival order, at most kPendingLimit

  // Appends, unless kPendingLimit events already wait: then the new one is
  // dropped and the older ones stay.
  void push(Event event);
};

}  // namespace mini_feed
