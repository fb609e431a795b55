/*
 * Turns wallet listings and node readings into events worth telling the user about. A
 * "listsinceblock" answer is parsed into rows, and ingest compares these with the rows kept from
 * earlier listings to spot payments that appeared, confirmed or went negative. Node readings drive
 * a separate state machine that raises events on changes of state, not on each reading. Both
 * expect calls in time order, since a call is judged against what earlier ones stored.
 */
#include "desktop/mini_feed.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mini_feed {

namespace {

// An integer JSON value as a signed 64-bit number: unsigned values above the
// signed range and anything that is not an integer give `fallback`.
std::int64_t signed_or(const Json& v, std::int64_t fallback) {
  // Tested first because is_number_integer is also true for unsigned values; reading one above the
  // signed range directly would come out negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? fallback
                                                                                    : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fallback;
}

bool is_signed_integer(const Json& v) {
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return v.is_number_integer();
}

// A missing key yields a shared null, so callers go straight to the type check. Otherwise the
// reference points into the object and lasts no longer than it does.
const Json& field(const Json& object, const char* key) {
  static const Json null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

Event event_for(const Row& row, Kind kind, std::int64_t now) {
  return Event{row.amount, row.asset, now, row.sale, kind};
}

Event plain_event(Kind kind, std::int64_t now) { return Event{std::nullopt, std::nullopt, now, false, kind}; }

template <class N>
void bump(N& n) {
  if (n < std::numeric_limits<N>::max()) ++n;
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::deposit_seen: return "deposit_seen";
    case Kind::deposit_confirmed: return "deposit_confirmed";
    case Kind::deposit_dropped: return "deposit_dropped";
    case Kind::order: return "order";
    case Kind::node_down: return "node_down";
    case Kind::node_disconnected: return "node_disconnected";
    case Kind::node_stalled: return "node_stalled";
    case Kind::node_recovered: return "node_recovered";
    case Kind::awake_lost: return "awake_lost";
  }
  return "order";
}

std::string_view state_name(NodeState state) {
  switch (state) {
    case NodeState::unknown: return "unknown";
    case NodeState::ok: return "ok";
    case NodeState::syncing: return "syncing";
    case NodeState::rescanning: return "rescanning";
    case NodeState::down: return "down";
    case NodeState::disconnected: return "disconnected";
    case NodeState::stalled: return "stalled";
  }
  return "unknown";
}

std::optional<Row> row_from(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json& category = field(v, "category");
  if (!category.is_string()) return std::nullopt;
  const auto& cat = category.get_ref<const std::string&>();
  bool incoming = false;
  if (cat == "receive")
    incoming = true;
  else if (cat != "send")
    return std::nullopt;

  const Json& txid = field(v, "txid");
  if (!txid.is_string()) return std::nullopt;
  const auto& id = txid.get_ref<const std::string&>();
  if (id.empty() || id.size() > 128) return std::nullopt;

  Row row;
  row.incoming = incoming;
  std::string unit = "RVN";
  const Json& asset = field(v, "asset_name");
  if (asset.is_string() && !asset.get_ref<const std::string&>().empty() && asset.get_ref<const std::string&>() != "RVN") {
    row.asset = asset.get<std::string>();
    unit = *row.asset;
  }
  const std::int64_t vout = signed_or(field(v, "vout"), -1);
  // Receiving output 1 of txid "ab" in RVN gives "ab:1:RVN:in"; a missing vout gives -1. With the
  // direction in the key, a payment to oneself keeps its send and receive entries as two rows.
  row.key = id + ":" + std::to_string(vout) + ":" + unit + ":" + (incoming ? "in" : "out");

  const Json& amount = field(v, "amount");
  if (amount.is_number()) {
    const double a = std::fabs(amount.get<double>());
    row.amount = std::isfinite(a) ? a : 0;
  }
  row.confirmations = signed_or(field(v, "confirmations"), 0);

  const Json& time = field(v, "time");
  if (is_signed_integer(time)) {
    row.time = signed_or(time, 0);
  } else {
    const Json& received = field(v, "timereceived");
    row.time = is_signed_integer(received) ? signed_or(received, 0) : 0;
  }

  const Json& label = field(v, "label");
  if (incoming && label.is_string()) {
    const auto& text = label.get_ref<const std::string&>();
    row.sale = text == "order" || text.starts_with("sell:");
  }
  return row;
}

std::vector<Row> rows_from_listsinceblock(const Json& answer) {
  std::vector<Row> rows;
  if (!answer.is_object()) return rows;
  std::size_t looked = 0;
  for (const char* list : {"transactions", "asset_transactions"}) {
    const Json& entries = field(answer, list);
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      // Rejected entries use up the limit too, which bounds the work and not just the result.
      if (looked == kListingLimit) return rows;
      ++looked;
      if (auto row = row_from(entry)) rows.push_back(std::move(*row));
    }
  }
  return rows;
}

std::vector<Event> Tracker::ingest(std::vector<Row> listing, std::int64_t need, std::int64_t now) {
  const std::int64_t n = std::max<std::int64_t>(need, 1);
  std::vector<Event> events;
  for (auto& r : listing) {
    if (r.incoming) {
      // Payments already in the wallet at start are recorded without an event. One still short of
      // n goes into seen alone, so its later confirmation is reported.
      if (!primed) {
        seen.insert(r.key);
        if (r.confirmations >= n) confirmed.insert(r.key);
      } else if (r.confirmations < 0) {
        // The stored row still holds the previous count here, which makes a drop fire once: with
        // counts 0, -1, -1 the second listing raises it and the third finds -1 stored.
        auto earlier = rows.find(r.key);
        if (seen.contains(r.key) && !confirmed.contains(r.key) && earlier != rows.end() &&
            earlier->second.confirmations >= 0)
          events.push_back(event_for(r, Kind::deposit_dropped, now));
      } else if (r.confirmations < n) {
        if (seen.insert(r.key).second) events.push_back(event_for(r, Kind::deposit_seen, now));
      } else if (confirmed.insert(r.key).second) {
        // A payment first met with enough confirmations raises this event alone. Marking it seen
        // keeps a later fall below n from announcing it as new.
        seen.insert(r.key);
        events.push_back(event_for(r, Kind::deposit_confirmed, now));
      }
    }
    auto [it, fresh] = rows.try_emplace(r.key);
    if (fresh) order.push_back(r.key);
    it->second = std::move(r);
  }
  while (order.size() > kKeyLimit) {
    // A reference into the deque, so pop_front has to come last.
    const std::string& oldest = order.front();
    rows.erase(oldest);
    confirmed.erase(oldest);
    seen.erase(oldest);
    order.pop_front();
  }
  // Set even after an empty listing, so a new wallet's first payment is reported.
  primed = true;
  return events;
}

// The pointers refer into rows; a later ingest may overwrite or evict those entries, so use them
// under the same hold of the lock.
std::vector<const Row*> Tracker::recent() const {
  std::vector<std::pair<std::size_t, const Row*>> picked;
  picked.reserve(order.size());
  std::size_t number = 0;
  for (const auto& key : order) {
    auto it = rows.find(key);
    if (it != rows.end() && it->second.confirmations >= 0) picked.emplace_back(number, &it->second);
    ++number;
  }
  auto newer = [](const auto& a, const auto& b) {
    if (a.second->time != b.second->time) return a.second->time > b.second->time;
    // Position in order breaks ties: rows 0, 1, 2 with times 100, 200, 200 come out as 2, 1, 0.
    return a.first > b.first;
  };
  const std::size_t keep = std::min<std::size_t>(picked.size(), 5);
  std::partial_sort(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(keep), picked.end(), newer);
  std::vector<const Row*> out;
  for (std::size_t i = 0; i < keep; ++i)
    out.push_back(picked[i].second);
  return out;
}

std::optional<Event> Health::observe(std::uint64_t blocks_now, std::uint64_t headers, std::int64_t peers_now,
                                     std::int64_t now) {
  failures = 0;
  blocks = blocks_now;
  peers = peers_now;
  // Unsigned subtraction would wrap to a huge number if headers were below blocks.
  behind = headers < blocks_now ? 0 : headers - blocks_now;
  // A long gap since the previous reading (the computer slept) restarts the
  // stall timer instead of counting as a stall.
  if (last_height != blocks_now || now - seen_at > 300) {
    // Also reached on the first reading, when last_height is empty. Readings a minute apart at one
    // height leave progress_at alone, so the 900-second test below can be met; a gap of 301
    // seconds resets it.
    last_height = blocks_now;
    progress_at = now;
  }
  seen_at = now;

  if (peers_now <= 0) {
    bump(zero_peer_checks);
    // One reading without peers leaves the state as it was; the second in a row changes it.
    // Returning here also puts disconnected ahead of stalled.
    if (zero_peer_checks < 2) return std::nullopt;
    const NodeState old = std::exchange(state, NodeState::disconnected);
    if (old != NodeState::disconnected && ever_ok) return plain_event(Kind::node_disconnected, now);
    return std::nullopt;
  }
  zero_peer_checks = 0;
  if (now - progress_at >= 900) {
    const NodeState old = std::exchange(state, NodeState::stalled);
    if (old != NodeState::stalled && ever_ok) return plain_event(Kind::node_stalled, now);
    return std::nullopt;
  }
  // Blocks 100 with headers 102 is ok, with 103 syncing.
  const NodeState fresh = *behind > 2 ? NodeState::syncing : NodeState::ok;
  const NodeState old = std::exchange(state, fresh);
  if (old == fresh) return std::nullopt;
  // The first healthy reading since the start sets ever_ok silently, so a node that was down from
  // the beginning raises no recovery.
  const bool was_ok = std::exchange(ever_ok, true);
  if (!was_ok) return std::nullopt;
  if (old == NodeState::down || old == NodeState::disconnected || old == NodeState::stalled)
    return plain_event(Kind::node_recovered, now);
  return std::nullopt;
}

std::optional<Event> Health::node_failed(std::int64_t now) {
  bump(failures);
  if (failures < 2) return std::nullopt;
  // Figures from before the outage no longer count as current. seen_at stays, so after more than
  // 300 seconds without a reading observe restarts the stall timer.
  blocks.reset();
  peers.reset();
  const NodeState old = std::exchange(state, NodeState::down);
  if (old != NodeState::down && ever_ok) return plain_event(Kind::node_down, now);
  return std::nullopt;
}

// Clearing failures means two fresh failures in a row are needed before the state turns to down.
void Health::restore_refused() {
  state = NodeState::rescanning;
  failures = 0;
}

void Bundler::push(Event event) {
  if (items.size() >= kPendingLimit) return;
  items.push_back(std::move(event));
}

}  // namespace mini_feed
