/*
 * Polls the node in an endless background task and turns what it finds into feed events. Each
 * cycle lists wallet transactions since the last remembered block, refreshes balances, lock state
 * and node health when due, checks keep-awake, then pushes the gathered events to the bundler and
 * hands over to the window. Everything outside is reached through a set of replaceable functions.
 * The feed is touched only inside short with_feed calls, with the node calls awaited between them.
 */
#include "desktop/mini_watch.h"

#include <chrono>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/mini.h"
#include "host/awake.h"
#include "node/vezav.h"

namespace mini_watch {

namespace {

using mini_feed::Event;
using mini_feed::Feed;

// The first listing after a start reaches back this many blocks, so that
// payments of the last days prime the tracker without raising notices.
constexpr std::uint64_t kLookBack = 1600;

// Takes both integer forms, since a value built in code may be stored as signed; a negative, a
// fraction or a non-number gives none.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

double as_amount(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// A peer count: signed 64-bit; a count beyond that range, a fraction or a
// non-number gives 0.
std::int64_t as_peers(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

// Returns a reference into `object`, which must outlive it. A missing key or a non-object gives a
// shared null, so callers can test the type without a lookup of their own.
const Json& key_of(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Only an explicit false decides: a reply without "unlocked" reads as "open", and an unencrypted
// wallet is "none" whatever else the reply says.
std::string lock_label(const Result<Json>& state) {
  if (!state) return "unknown";
  const Json& encrypted = key_of(*state, "encrypted");
  if (encrypted.is_boolean() && !encrypted.get<bool>()) return "none";
  const Json& unlocked = key_of(*state, "unlocked");
  if (unlocked.is_boolean() && !unlocked.get<bool>()) return "locked";
  return "open";
}

// The computer is not being kept awake although there is a reason to: a
// reindex or the shop usage mode.
bool awake_lost(const Json& status) {
  const Json& why = key_of(status, "why");
  // A missing or non-string "why" counts as a reason; only an empty string means there is none.
  const bool reason = !why.is_string() || !why.get_ref<const std::string&>().empty();
  const Json& holding = key_of(status, "holding");
  return reason && !(holding.is_boolean() && holding.get<bool>());
}

std::int64_t clock_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// The shared pointer is a parameter and so lives in the coroutine's frame, keeping the functions
// alive across each wait. The cycle number moves on only for watched ticks, so the first watched
// one is number 0 and does the full reading.
rt::Task<void> loop(std::shared_ptr<const Seams> seams) {
  std::uint64_t cycle = 0;
  for (;;) {
    bool watched = false;
    try {
      watched = co_await tick(*seams, cycle);
    } catch (...) {
      // A cycle that threw still counts as one; the loop must outlive it.
      watched = true;
    }
    if (watched) ++cycle;
    // Placed after the catch, so a failing cycle also waits its period instead of spinning.
    co_await seams->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kPeriod));
  }
}

}  // namespace

Seams defaults() {
  Seams s;
  s.watch_wanted = [] { return mini::watch_wanted(); };
  s.need = [] { return static_cast<std::int64_t>(mini::settings().need); };
  s.now = [] {
    const std::uint64_t t = mini::now();
    // The clock is unsigned and the feed's times are signed; a value too large is capped rather
    // than turned negative.
    return t > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(t);
  };
  s.with_feed = [](const std::function<void(Feed&)>& fn) { mini::with_feed([&](Feed& feed) { fn(feed); }); };
  // Through the mini window's shell, so that its double sees the whole hand-over.
  s.after_cycle = [] {
    mini::Mini* m = mini::APP.load();
    if (m == nullptr) return;
    // Delivery comes first because it writes the last notice and the unseen count, which the
    // snapshot is then to carry.
    mini::deliver();
    m->shell->on_snapshot();
    // A failed send is ignored: the next cycle sends a fresh one.
    if (mini::visible()) m->shell->emit("mini-snapshot", mini::snapshot());
  };
  s.rpc = [](std::string method, Json params) { return vezav::call_rpc(std::move(method), std::move(params)); };
  s.lock_state = [] { return vezav::wallet_lock_state(); };
  s.awake = [] { return awake::awake_status(); };
  s.sleep = [](std::chrono::milliseconds d) { return rt::sleep(d); };
  return s;
}

void start() { start(defaults()); }

void start(Seams seams) { rt::spawn(loop(std::make_shared<const Seams>(std::move(seams)))); }

// With an anchor this is a single call. Without one it finds the block kLookBack below the tip:
// height 5000 gives 3400, and a chain shorter than 1600 starts at block 0. A failed step returns
// its error and no listing.
rt::Task<Result<Json>> wallet_rows(const Seams& seams, std::optional<std::string> since, std::int64_t need) {
  std::string hash;
  if (since) {
    hash = *since;
  } else {
    auto count = co_await seams.rpc("getblockcount", Json::array());
    if (!count) co_return std::unexpected(count.error());
    std::uint64_t height = 0;
    if (auto n = non_negative(*count); n && *n >= kLookBack) height = *n - kLookBack;
    auto got = co_await seams.rpc("getblockhash", vezav::array_of(height));
    if (!got) co_return std::unexpected(got.error());
    if (got->is_string()) hash = got->get<std::string>();
    if (hash.empty()) co_return std::unexpected(std::string("no block"));
  }
  // `need` also sets how deep the returned "lastblock" lies: with 6 it is the sixth block from the
  // tip, so payments with fewer confirmations are listed again next time and their count can
  // advance.
  co_return co_await seams.rpc("listsinceblock", vezav::array_of(hash, need, true));
}

// Answers false only when watching is not wanted, having done nothing. The rpc, lock_state and
// with_feed functions must be set, as they are called unchecked; the others used here may be
// empty.
rt::Task<bool> tick(const Seams& seams, std::uint64_t cycle) {
  if (!seams.watch_wanted || !seams.watch_wanted()) co_return false;
  const std::int64_t need = seams.need ? seams.need() : 1;
  const std::int64_t now = seams.now ? seams.now() : clock_now();
  // True for cycles 0, 4, 8 and so on, when the slower readings are due even without new rows.
  const bool fourth = cycle % 4 == 0;
  std::vector<Event> events;

  std::optional<std::string> since;
  // The anchor is copied out so that the feed is not held during the node calls.
  seams.with_feed([&](Feed& feed) { since = feed.last_block; });

  auto listing = co_await wallet_rows(seams, since, need);
  bool changed = false;
  seams.with_feed([&](Feed& feed) {
    if (!listing) {
      // This refusal is recorded in the health state without raising an event; other errors may
      // raise one.
      if (listing.error() == kRestoreRefusal)
        feed.health.restore_refused();
      else if (auto e = feed.health.node_failed(now))
        events.push_back(std::move(*e));
      // Leaves only the lambda: the keep-awake check and the hand-over still run after a failed
      // listing.
      return;
    }
    auto rows = mini_feed::rows_from_listsinceblock(*listing);
    // Must be read before ingest, which takes the rows by move.
    changed = !rows.empty() || !feed.tracker.primed;
    for (auto& e : feed.tracker.ingest(std::move(rows), need, now))
      events.push_back(std::move(e));
    const Json& last = key_of(*listing, "lastblock");
    // The anchor moves only to a well-formed hash; otherwise the old one stays and the same range
    // is listed again.
    if (last.is_string() && last.get_ref<const std::string&>().size() == 64) feed.last_block = last.get<std::string>();
  });

  if (listing) {
    if (changed || fourth) {
      auto confirmed = co_await seams.rpc("getbalance", Json::array());
      auto pending = co_await seams.rpc("getunconfirmedbalance", Json::array());
      std::optional<std::pair<double, double>> balances;
      // Without a confirmed balance the feed keeps its earlier pair; a failed pending call alone
      // counts as 0.
      if (confirmed) balances.emplace(as_amount(*confirmed), pending ? as_amount(*pending) : 0.0);
      auto state = co_await seams.lock_state();
      std::string label = lock_label(state);
      seams.with_feed([&](Feed& feed) {
        if (balances) feed.balances = balances;
        feed.lock_label = std::move(label);
      });
    }
    if (fourth) {
      auto info = co_await seams.rpc("getblockchaininfo", Json::array());
      auto peers = co_await seams.rpc("getconnectioncount", Json::array());
      seams.with_feed([&](Feed& feed) {
        std::optional<Event> e;
        // Health needs both answers, so either failure counts as a failed node.
        if (!info || !peers) {
          e = feed.health.node_failed(now);
        } else {
          const std::uint64_t blocks = non_negative(key_of(*info, "blocks")).value_or(0);
          const std::uint64_t headers = non_negative(key_of(*info, "headers")).value_or(0);
          e = feed.health.observe(blocks, headers, as_peers(*peers), now);
        }
        if (e) events.push_back(std::move(*e));
      });
    }
  }

  // The keep-awake status reads the usage mode's file, and the hand-over asks
  // the window system: both on the blocking pool, not on an I/O thread.
  auto read_awake = [&seams] { return seams.awake ? awake_lost(seams.awake()) : false; };
  const bool lost = co_await rt::blocking(std::move(read_awake));
  seams.with_feed([&](Feed& feed) {
    // Raised only on the change from kept to lost, so a lasting loss gives one event, not one per
    // cycle.
    if (lost && !feed.awake_lost) events.push_back(Event{std::nullopt, std::nullopt, now, false, mini_feed::Kind::awake_lost});
    feed.awake_lost = lost;
    for (auto& e : events)
      feed.bundler.push(std::move(e));
  });

  // Runs after the feed has been released, because building the snapshot takes the feed lock
  // itself.
  if (seams.after_cycle) {
    auto hand_over = [&seams] {
      seams.after_cycle();
      return true;
    };
    co_await rt::blocking(std::move(hand_over));
  }
  co_return true;
}

}  // namespace mini_watch
