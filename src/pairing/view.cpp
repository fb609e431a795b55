#include "pairing/view.h"

#include <algorithm>
#include <utility>

#include "pairing/desk_files.h"
#include "pairing/host.h"
#include "pairing/proto.h"

namespace pairing {

namespace {

constexpr std::uint64_t kSatsPerRvn = 100'000'000;
constexpr std::size_t kRecent = 5;

// Whole seconds from `now` until `at`, cut toward zero, never below 0.
std::int64_t secs_left(std::int64_t at, std::int64_t now) { return std::max<std::int64_t>(0, (at - now) / 1000); }

// The same rule every desk method applies before it looks at the slot.
void drop_stale_slot(desk::Desk& d, std::int64_t now) {
  // This changes the desk: the reset takes the slot's waiting hello with it, so a pointer got from
  // open_pending earlier would dangle.
  if (d.slot && d.slot->stale(now)) d.slot.reset();
}

// The waiting hello while the owner may still approve it.
const host::PendingApproval* open_pending(const desk::Desk& d, std::int64_t now) {
  // The result points into the desk's slot and holds only while that slot stays in place.
  if (!d.slot || !d.slot->pending) return nullptr;
  const auto& approval = d.slot->pending->approval;
  // A hello aged exactly kPendingMs is still open and shows 0 seconds left.
  if (now - approval.at > host::kPendingMs) return nullptr;
  return &approval;
}

// `held`: the day's tally is unknown, so no phone may send on its own.
double limit_left_rvn(const desk::Desk& d, const host::Peer& peer, std::int64_t now, bool held) {
  // The figures come from the entry `get` finds for this `sign`, not directly from the one passed
  // in.
  const host::Peer* first = d.peers.get(peer.sign);
  if (first == nullptr || first->perms.money != "phone") return 0;
  const std::uint64_t limit = first->perms.daily_limit_rvn;
  // A limit above 1000 yields 0 instead of being cut to 1000. The bound also keeps the product
  // below small: 1000 * 100,000,000 is 10^11, far from overflow.
  if (limit > 1000 || held) return 0;
  const std::uint64_t spent = d.spent_sats(first->sign, now);
  const std::uint64_t cap = limit * kSatsPerRvn;
  // Compared before subtracting because both are unsigned and an overspent day would wrap. With a
  // limit of 50 and 1,250,000,000 sats spent, 3,750,000,000 remain, shown as 37.5.
  return cap > spent ? static_cast<double>(cap - spent) / static_cast<double>(kSatsPerRvn) : 0.0;
}

Json txid_value(const std::optional<std::string>& txid) { return txid ? Json(*txid) : Json(nullptr); }

}  // namespace

Json ago_text(std::int64_t at, std::int64_t now) {
  Json out = Json::object();
  out["at"] = at;
  out["secs"] = std::max<std::int64_t>(0, (now - at) / 1000);
  return out;
}

Json state_of(desk::Desk& d, std::int64_t now, std::optional<std::int64_t> tz, const std::string& name,
              bool server_running) {
  // An unset offset differs from any given one, so the first valid value is stored. Later polls
  // with the same offset skip the save, and one out of range leaves the setting alone.
  if (tz && *tz >= desk::kTzMin && *tz <= desk::kTzMax && d.settings.tz_offset_min != tz) {
    d.settings.tz_offset_min = tz;
    (void)d.save_settings();  // the new offset holds in memory all the same
  }
  drop_stale_slot(d, now);

  Json pending = nullptr;
  if (const auto* a = open_pending(d, now)) {
    pending = Json::object();
    pending["name"] = a->name;
    pending["sas"] = a->sas;
    pending["fingerprint"] = a->fingerprint;
    pending["want"] = a->want;
    pending["left_secs"] = secs_left(a->at + host::kPendingMs, now);
  }

  Json devices = Json::array();
  // Asked once for the whole list, and not at all when no phone is paired.
  const bool held = !d.peers.peers.empty() && d.payments_held(now).has_value();
  for (const auto& peer : d.peers.peers) {
    Json dev = Json::object();
    dev["sign"] = peer.sign;
    dev["name"] = peer.name;
    dev["fingerprint"] = peer.fingerprint;
    dev["perms"] = peer.perms.to_value();
    dev["paired"] = ago_text(peer.paired_at, now);
    dev["last_used"] = ago_text(peer.last_used, now);
    dev["limit_left_rvn"] = limit_left_rvn(d, peer, now, held);
    devices.push_back(std::move(dev));
  }

  Json requests = Json::array();
  for (const auto& r : d.requests) {
    // This list and `recent` split on the same test, so one request cannot show in both.
    if (!unfinished(r.status)) continue;
    Json req = Json::object();
    req["id"] = r.id;
    req["t"] = r.t;
    req["peer_name"] = r.peer_name;
    req["body"] = r.body;
    req["status"] = desk::status_text(r.status);
    req["received"] = ago_text(r.received_at, now);
    req["left_secs"] = secs_left(r.expires_at, now);
    requests.push_back(std::move(req));
  }

  Json recent = Json::array();
  // Walks from the back and counts only finished requests. With eight finished ones followed by
  // two unfinished, the two are passed over and the last five finished are shown.
  for (auto it = d.requests.rbegin(); it != d.requests.rend() && recent.size() < kRecent; ++it) {
    if (unfinished(it->status)) continue;
    Json one = Json::object();
    one["id"] = it->id;
    one["t"] = it->t;
    one["peer_name"] = it->peer_name;
    one["status"] = desk::status_text(it->status);
    one["txid"] = txid_value(it->txid);
    recent.push_back(std::move(one));
  }

  Json qr_live_until = nullptr;
  // Null once a phone has used the code or its time has passed; a code expiring exactly at `now`
  // still counts as live.
  if (d.slot && !d.slot->used_by && d.slot->expires_ms >= now) qr_live_until = d.slot->expires_ms;
  auto fingerprint = proto::fingerprint(d.keys.sign_pub, d.keys.dh_pub);

  Json out = Json::object();
  out["ready"] = true;
  out["fingerprint"] = fingerprint ? *fingerprint : std::string();
  out["desk_name"] = name;
  out["qr_live_until"] = std::move(qr_live_until);
  out["pending"] = std::move(pending);
  out["devices"] = std::move(devices);
  out["requests"] = std::move(requests);
  out["recent"] = std::move(recent);
  out["public_backup"] = d.settings.public_backup;
  out["server_running"] = server_running;
  return out;
}

// The count takes in both waiting states, while `guestqr` lists only plain waiting ones. A
// "req.guestqr" waiting for an unlock therefore raises the number without its id appearing.
Json waiting_of(desk::Desk& d, std::int64_t now) {
  std::int64_t waiting = 0;
  for (const auto& r : d.requests)
    waiting += r.status == desk::Status::waiting || r.status == desk::Status::waiting_unlock;
  drop_stale_slot(d, now);
  Json guestqr = Json::array();
  for (const auto& r : d.requests)
    if (r.t == "req.guestqr" && r.status == desk::Status::waiting) guestqr.push_back(r.id);
  Json out = Json::object();
  out["requests"] = waiting;
  out["pending"] = open_pending(d, now) != nullptr;
  out["guestqr"] = std::move(guestqr);
  return out;
}

Json state_off(bool server_running) {
  Json out = Json::object();
  out["ready"] = false;
  out["server_running"] = server_running;
  out["devices"] = Json::array();
  out["requests"] = Json::array();
  return out;
}

Json waiting_off() {
  Json out = Json::object();
  out["requests"] = 0;
  out["pending"] = false;
  out["guestqr"] = Json::array();
  return out;
}

Result<Json> pairing_state(const Env& env, std::optional<std::int64_t> tz) {
  const std::int64_t now = env.now();
  const bool running = env.relay_live();
  Json out;
  auto r = env.with_desk(false, [&](desk::Desk& d) { out = state_of(d, now, tz, desk_name(env.shop_name()), running); });
  if (!r) return fail(std::move(r.error()));
  // An error was passed on above; a false value is no error and gives the off picture, with `out`
  // unused.
  if (!*r) return state_off(running);
  return out;
}

Json pairing_waiting(const Env& env) {
  const std::int64_t now = env.now();
  Json out;
  auto r = env.with_desk(false, [&](desk::Desk& d) { out = waiting_of(d, now); });
  // Unlike pairing_state, a failure and a missing desk look the same here.
  if (!r || !*r) return waiting_off();
  return out;
}

}  // namespace pairing
