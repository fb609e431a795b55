/*
 * Builds the JSON record that the small windows show from the tracker's rows, the node's health
 * and a set of inputs gathered beforehand. It keeps no state and changes none of its arguments.
 * Masking is applied here, where each amount is written, so a masked record carries null in place
 * of amounts while counts, flags and confirmations remain. The seller part sums today's takings in
 * whole units and is present only for the shop mode.
 */
#include "desktop/mini_snapshot.h"

#include <algorithm>
#include <limits>

namespace mini_feed {

namespace {

// The minus sign of an outgoing amount: U+2212, not the ASCII hyphen.
constexpr const char* kMinus = "\xE2\x88\x92";

// States without a case, including ones added to NodeState later, read as "warn".
std::string_view status_of(NodeState state) {
  switch (state) {
    case NodeState::ok: return "ok";
    case NodeState::down:
    case NodeState::disconnected:
    case NodeState::stalled: return "bad";
    default: return "warn";
  }
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// C++ division rounds toward zero, which would put -1 and 1 in the same day; this rounds down, so
// -1 / 86400 gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The day number in local time. With tz 540, a time of 54000 (15:00 UTC) becomes 54000 + 32400 =
// 86400, the start of day 1.
std::int64_t day_of(std::int64_t t, std::int32_t tz) { return floor_div(t + std::int64_t{tz} * 60, 86400); }

// Once at the maximum the sum stays there for further positive amounts instead of wrapping.
void add_saturating(std::int64_t& sum, std::int64_t units) {
  if (units > 0 && sum > std::numeric_limits<std::int64_t>::max() - units)
    sum = std::numeric_limits<std::int64_t>::max();
  else
    sum += units;
}

Json row_json(const Row& row, const SnapshotInputs& in, std::uint64_t need) {
  Json out = Json::object();
  out["dir"] = row.incoming ? "in" : "out";
  out["sale"] = row.sale;
  // The unit goes too, so a masked row does not name the asset.
  if (in.mask) {
    out["amount"] = nullptr;
    out["unit"] = nullptr;
  } else {
    out["amount"] = std::string(row.incoming ? "+" : kMinus) + fmt_amount(row.amount);
    out["unit"] = row.asset ? *row.asset : std::string("RVN");
  }
  out["conf"] = row.confirmations;
  // The sign is tested before the cast; -1 as unsigned would be huge and count as done.
  out["done"] = row.confirmations >= 0 && static_cast<std::uint64_t>(row.confirmations) >= need;
  // A row without a time, or with one ahead of the clock, shows 0.
  out["ago"] = row.time <= 0 ? 0 : std::max<std::int64_t>(in.now - row.time, 0);
  return out;
}

// Counts incoming rows of the local day, skipping those with negative confirmations. Asset rows
// are counted but not summed, as their amounts are not RVN.
Json seller_json(const Tracker& tracker, const SnapshotInputs& in) {
  const std::int64_t today = day_of(in.now, in.tz);
  std::uint64_t sales = 0, deposits = 0, pending = 0;
  // Summed in whole units: adding many doubles drifts.
  std::int64_t sales_units = 0, deposit_units = 0;
  for (const auto& [key, row] : tracker.rows) {
    if (!row.incoming || row.confirmations < 0) continue;
    // A row without a time yet counts as today's.
    const std::int64_t t = row.time > 0 ? row.time : in.now;
    if (day_of(t, in.tz) != today) continue;
    if (row.sale) {
      ++sales;
      if (!row.asset) add_saturating(sales_units, to_units(row.amount));
    } else {
      ++deposits;
      if (!row.asset) add_saturating(deposit_units, to_units(row.amount));
    }
    if (row.confirmations == 0) ++pending;
  }
  Json out = Json::object();
  out["sales"] = sales;
  out["sales_rvn"] = in.mask ? Json(nullptr) : Json(fmt_units(sales_units));
  out["deposits"] = deposits;
  out["deposits_rvn"] = in.mask ? Json(nullptr) : Json(fmt_units(deposit_units));
  out["pending"] = pending;
  return out;
}

}  // namespace

Json snapshot(const Tracker& tracker, const Health& health, const SnapshotInputs& in) {
  // A need of 0 would mark unconfirmed rows as done, so it is at least 1.
  const std::uint64_t need = std::max<std::uint64_t>(in.need, 1);
  Json out = Json::object();
  out["masked"] = in.mask;
  out["locale"] = in.locale;
  out["status"] = std::string(status_of(health.state));

  Json node = Json::object();
  node["state"] = std::string(state_name(health.state));
  node["blocks"] = or_null(health.blocks);
  node["peers"] = or_null(health.peers);
  node["behind"] = or_null(health.behind);
  out["node"] = std::move(node);

  Json balance = Json::object();
  if (in.balances) {
    const auto [confirmed, pending] = *in.balances;
    balance["known"] = true;
    balance["confirmed"] = in.mask ? Json(nullptr) : Json(fmt_amount(confirmed));
    balance["pending"] = in.mask ? Json(nullptr) : Json(fmt_amount(pending));
    // Stays truthful under the mask: it tells that something is pending, not how much.
    balance["has_pending"] = pending > 0;
  } else {
    balance["known"] = false;
    balance["confirmed"] = nullptr;
    balance["pending"] = nullptr;
    balance["has_pending"] = false;
  }
  out["balance"] = std::move(balance);

  Json recent = Json::array();
  for (const Row* row : tracker.recent())
    recent.push_back(row_json(*row, in, need));
  out["recent"] = std::move(recent);

  out["lock"] = in.lock.empty() ? std::string("unknown") : in.lock;
  Json awake = Json::object();
  awake["holding"] = in.holding;
  awake["note"] = in.locale == "en" ? std::string() : in.note;
  out["awake"] = std::move(awake);
  out["seller"] = in.shop ? seller_json(tracker, in) : Json(nullptr);
  out["unseen"] = in.unseen;
  out["need"] = need;
  return out;
}

}  // namespace mini_feed
