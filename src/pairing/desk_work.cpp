// The life of a phone request after it arrived: the timer, the answers and
// their cache, the daily tally, unpairing, the retry after an unlock, and the
// runner that carries the desk's work out against the wallet.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/json.h"
#include "node/vezav.h"
#include "pairing/desk.h"

namespace pairing::desk {

namespace {

bool one_of(Status status, std::initializer_list<Status> set) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

// For forget_peer, which is handed no time of its own; a clock set before 1970 reads as 0 instead
// of a negative stamp.
std::int64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Whether the phone's rights still let this much go out without asking.
bool may_pay_alone(const host::Peer& peer, std::uint64_t spent) {
  const auto& p = peer.perms;
  // Refusing limits above 1000 also bounds the product below at 100,000,000,000, far inside 64
  // bits.
  if (!p.request || p.money != "phone" || p.daily_limit_rvn > 1000) return false;
  // `spent` already holds the amount of an automatic request under a day old that waits or is
  // sending, so nothing is added here. With a limit of 5, a tally of exactly 500,000,000 passes
  // and 500,000,001 does not.
  return p.daily_limit_rvn * 100'000'000ULL >= spent;
}

}  // namespace

// ---- the timer ----

WorkList Desk::tick(std::int64_t now) {
  WorkList work;
  if (slot && slot->pending && now - slot->pending->approval.at > kPendingLifeMs) {
    // The refusal is made before the stale check below, which may drop the slot that deny works
    // from.
    auto refusal = host::Host::deny(slot, keys, "expired", now, {});
    if (refusal) work.emplace_back(Publish{std::move(*refusal)});
  }
  if (slot_stale(now)) slot.reset();

  bool expired = false;
  for (auto& r : requests) {
    // A request lives through the millisecond of `expires_at` and expires one later. "sending" is
    // passed over, because a payment under way must be settled by its own outcome.
    if (!one_of(r.status, {Status::waiting, Status::opened, Status::waiting_unlock}) || r.expires_at >= now) continue;
    r.status = Status::expired;
    expired = true;
    // The request expires either way, but only a phone that is still paired can be answered.
    if (peers.get_mut(r.peer))
      reply(r.peer, r.id, "req.status", Json{{"re", r.id}, {"status", "rejected"}, {"note", "expired"}}, now, work);
  }
  if (expired) (void)save_requests();
  trim_requests(now);
  return work;
}

// ---- answers ----

bool Desk::reply(std::string_view peer, std::string_view re, std::string_view type, const Json& body,
                 std::int64_t now, WorkList& out) {
  // When no message can be made, nothing is cached or queued and the caller gets false.
  auto sent = host::send(peers, keys, peer, type, body, now, {});
  if (!sent) return false;
  for (auto it = replies.begin(); it != replies.end();) {
    if (now - it->second.sent_at >= kDayMs)
      it = replies.erase(it);
    else
      ++it;
  }
  // The clearing comes before the insert, so the newest answer always survives it. The cache peaks
  // at kRepliesMax + 1 entries, and the next answer then empties it first.
  if (replies.size() > kRepliesMax) replies.clear();
  // The cache takes its copy before the event is moved into the work list below; swapped, it would
  // keep a moved-from event. A later answer to the same request replaces the earlier one.
  replies[{std::string(peer), std::string(re)}] = CachedReply{sent->event, now};
  out.emplace_back(Publish{std::move(sent->event)});
  (void)save_peers();
  return true;
}

std::uint64_t Desk::spent_sats(std::string_view peer, std::int64_t now) const {
  // The qualifier is needed: inside the class the plain name finds this two-argument member and
  // hides the free function.
  return desk::spent_sats(requests, peer, now);
}

double Desk::limit_left_rvn(std::string_view peer, std::int64_t now) const {
  const host::Peer* p = peers.get(peer);
  if (!p || p->perms.money != "phone" || p->perms.daily_limit_rvn > 1000) return 0;
  std::uint64_t cap = p->perms.daily_limit_rvn * 100'000'000ULL;
  std::uint64_t spent = spent_sats(peer, now);
  // Both numbers are unsigned, so subtracting a tally above the cap would wrap to a huge
  // allowance. With a limit of 5 and 150,000,000 spent, the answer is 3.5.
  if (cap < spent) return 0;
  return static_cast<double>(cap - spent) / 1e8;
}

Result<void> Desk::forget_peer(std::string_view peer) {
  // An own copy, so the sign stays valid even if `peer` views text inside the record removed
  // below.
  std::string sign(peer);
  // The room must be noted before the removal, while the record can still be looked up.
  if (const host::Peer* p = peers.get_mut(sign)) left_rooms.emplace_back(p->ch_room, wall_ms());
  peers.remove(sign);
  for (auto it = replies.begin(); it != replies.end();) {
    if (it->first.first == sign)
      it = replies.erase(it);
    else
      ++it;
  }
  for (auto& r : requests) {
    // Only requests nobody has begun to handle are declined. One in "sending" keeps its status so
    // that Runner::send can record how the payment ended.
    if (r.peer != sign || !one_of(r.status, {Status::waiting, Status::waiting_unlock})) continue;
    r.status = Status::declined;
    r.note = "unpaired";
  }
  // Both files are tried before either result is looked at, so a failure on the first does not
  // skip the second. If both fail, the caller sees the peers error.
  auto wrote_peers = save_peers();
  auto wrote_requests = save_requests();
  if (!wrote_peers) return wrote_peers;
  return wrote_requests;
}

namespace {

// A payment the phone's rights no longer cover goes back to the owner.
void hand_back(Desk& d, PhoneRequest& r, std::int64_t now, WorkList& work) {
  r.status = Status::waiting;
  // Leaving mode "auto" takes the request out of the daily tally, so its amount stops using up the
  // phone's limit at once.
  r.mode = proto::Decision::desktop_confirm;
  r.amount_sats.reset();
  (void)d.save_requests();
  if (d.peers.get_mut(r.peer))
    d.reply(r.peer, r.id, "req.status", Json{{"re", r.id}, {"status", "desktop_confirm"}}, now, work);
}

}  // namespace

WorkList Desk::retry_unlock(std::int64_t now) {
  WorkList work;
  bool held = payments_held(now).has_value();
  for (auto& r : requests) {
    // One whose payment is being prepared right now is that step's to settle.
    if (r.status != Status::waiting_unlock || in_flight(r.id)) continue;
    const host::Peer* peer = peers.get(r.peer);
    // The tally is taken anew for each request, since handing one back frees its share. With a
    // limit of 10 and two waiting requests of 6, the first sees 12 and goes back to the owner; the
    // second then sees 6 and is sent.
    if (!held && peer && may_pay_alone(*peer, spent_sats(r.peer, now)))
      work.emplace_back(Send{r.id});
    else
      hand_back(*this, r, now, work);
  }
  return work;
}

// ---- carrying the work out ----

namespace {

struct Runner {
  Backend& backend;
  Clock& clock;
  OnDesk& on_desk;
  PublishFn& publish;
  // Work the steps produce gathers here, and run_work picks it up after the current round.
  WorkList next;

  rt::Task<void> view(View v) {
    // Stays empty when the backend gives no usable answer; the phone is then told "denied" with
    // the reason "unavailable".
    std::optional<Json> value;
    if (v.what == "view.certs") {
      auto certs = backend.certs();
      if (certs) {
        Json list = Json::array();
        for (auto& c : *certs)
          list.push_back(std::move(c));
        value = Json{{"certs", std::move(list)}};
      }
    } else if (v.what == "view.wallet") {
      auto asked = backend.wallet();
      auto wallet = co_await std::move(asked);
      if (wallet && wallet->is_object()) {
        auto asked_lock = backend.wallet_locked();
        auto locked = co_await std::move(asked_lock);
        // If the lock state cannot be read, the wallet is shown as locked.
        value = std::move(*wallet);
        (*value)["locked"] = locked ? *locked : true;
      }
    } else {
      std::int64_t tz = kDefaultTzMin;
      // The offset is copied out under the desk's lock, so the backend is asked without holding
      // it.
      on_desk([&](Desk& d) { tz = d.settings.tz_offset_min.value_or(kDefaultTzMin); });
      auto sales = backend.sales(clock(), tz);
      if (sales && sales->is_object()) value = std::move(*sales);
    }
    std::int64_t now = clock();
    on_desk([&](Desk& d) {
      if (!value) {
        d.reply(v.peer, v.re, "denied", Json{{"re", v.re}, {"reason", "unavailable"}}, now, next);
        return;
      }
      Json answer = std::move(*value);
      answer["re"] = v.re;
      if (v.what == "view.wallet") {
        if (const host::Peer* p = d.peers.get_mut(v.peer)) answer["perms"] = p->perms.to_value();
        answer["limit_left_rvn"] = d.limit_left_rvn(v.peer, now);
      }
      // Trimming comes last so that "re", the rights and the remaining limit count towards the
      // size. An answer with no array under the chosen key passes unchanged.
      answer = fit_list(std::move(answer), v.what == "view.wallet" ? "assets" : "certs");
      d.reply(v.peer, v.re, v.what + ".r", answer, now, next);
    });
  }

  // Works in three locked steps with wallet calls between them: claim the request, test it again
  // and mark it "sending", then record the outcome. The id stays in `sending` from the claim until
  // the send ends or is given up, and each way out must erase it, or later tries for that id would
  // be ignored.
  rt::Task<void> send(Send s) {
    bool go = false;
    std::string peer, to;
    double amount = 0;
    on_desk([&](Desk& d) {
      // A second Send for the same id, say from another unlock retry, ends here, so one request is
      // not paid twice in parallel.
      if (d.sending.contains(s.id)) return;
      PhoneRequest* r = d.find_request(s.id);
      if (!r || !one_of(r->status, {Status::sending, Status::waiting_unlock})) return;
      // The values are copied out because `r` points into the request list, which may change once
      // the lock is released. Each later step looks the request up again by id.
      peer = r->peer;
      const Json& body = r->body;
      if (body.is_object() && body.contains("to") && body["to"].is_string()) to = body["to"].get<std::string>();
      if (body.is_object() && body.contains("amount_rvn") && body["amount_rvn"].is_number())
        amount = body["amount_rvn"].get<double>();
      d.sending.insert(s.id);
      go = true;
    });
    if (!go) co_return;

    auto asked = backend.wallet_locked();
    auto locked = co_await std::move(asked);

    // An unreadable lock state counts as locked: the request waits rather than risk a payment.
    if (!locked || *locked) {
      std::int64_t now = clock();
      on_desk([&](Desk& d) {
        d.sending.erase(s.id);
        PhoneRequest* r = d.find_request(s.id);
        if (!r || !one_of(r->status, {Status::sending, Status::waiting_unlock})) return;
        // Only the first move into "waiting_unlock" is told to the phone; repeated retries against
        // a locked wallet stay silent.
        bool was_waiting = r->status == Status::waiting_unlock;
        r->status = Status::waiting_unlock;
        r->note = "wallet_locked";
        (void)d.save_requests();
        if (!was_waiting)
          d.reply(r->peer, r->id, "req.status", Json{{"re", r->id}, {"status", "queued"}, {"note", "wallet_locked"}},
                  now, next);
      });
      co_return;
    }

    // The last step before the money moves: the request is tested again
    // under the lock, since the owner, the timer or the phone may have acted
    // on it while the wallet was asked, and it is marked "sending" on disk.
    bool pay = false;
    bool told_queued = false;
    on_desk([&](Desk& d) {
      std::int64_t now = clock();
      PhoneRequest* r = d.find_request(s.id);
      if (!r || !one_of(r->status, {Status::sending, Status::waiting_unlock}) || r->peer != peer) {
        d.sending.erase(s.id);
        return;
      }
      const host::Peer* p = d.peers.get_mut(r->peer);
      if (!p) {
        d.sending.erase(s.id);
        r->status = Status::declined;
        r->note = "unpaired";
        (void)d.save_requests();
        return;
      }
      if (r->status == Status::waiting_unlock && r->expires_at < now) {
        // The timer turns it into "expired" and tells the phone.
        d.sending.erase(s.id);
        return;
      }
      // The hold and the rights are tested again because either may have changed since the Send
      // was queued. The request itself is part of the tally, as both statuses that reach this
      // point count.
      if (d.payments_held(now) || !may_pay_alone(*p, d.spent_sats(r->peer, now))) {
        d.sending.erase(s.id);
        hand_back(d, *r, now, next);
        return;
      }
      // Read before the status is overwritten; it later prevents a second "queued" message if the
      // wallet turns out to be locked during the send.
      told_queued = r->status == Status::waiting_unlock;
      r->status = Status::sending;
      auto wrote_requests = d.save_requests();
      auto wrote_peers = d.save_peers();
      if (!wrote_requests || !wrote_peers) {
        // Not on disk, so a restart would not know it was under way: it waits
        // for the next retry instead of paying now.
        r->status = Status::waiting_unlock;
        d.sending.erase(s.id);
        return;
      }
      pay = true;
    });
    if (!pay) co_return;

    auto asked_send = backend.send_rvn(to, amount, journal_id(peer, s.id));
    auto sent = co_await std::move(asked_send);

    std::int64_t now = clock();
    on_desk([&](Desk& d) {
      d.sending.erase(s.id);
      // The request may be gone by now, so `r` can be null; the phone is still answered from the
      // copied `peer` and `s.id`.
      PhoneRequest* r = d.find_request(s.id);
      Json body;
      if (sent) {
        body = Json{{"re", s.id}, {"status", "done"}, {"txid", *sent}};
        if (r) {
          r->status = Status::done;
          r->txid = *sent;
        }
      } else if (sent.error().starts_with(kSendLocked)) {
        // Nothing went out: it waits for the unlock like a wallet found locked.
        if (r) {
          r->status = Status::waiting_unlock;
          r->note = "wallet_locked";
          (void)d.save_requests();
          if (!told_queued)
            d.reply(peer, s.id, "req.status", Json{{"re", s.id}, {"status", "queued"}, {"note", "wallet_locked"}},
                    now, next);
        }
        return;
      } else if (sent.error().starts_with(vezav::kSentUnknown)) {
        // The phone reads "failed" with the note "unknown", but the desk keeps the status
        // "unknown", which still counts against the daily limit because the money may have left.
        body = Json{{"re", s.id}, {"status", "failed"}, {"note", "unknown"}};
        if (r) r->status = Status::unknown;
      } else {
        body = Json{{"re", s.id}, {"status", "failed"}, {"note", "send_failed"}};
        if (r) {
          r->status = Status::failed;
          r->note = "send_failed";
        }
      }
      (void)d.save_requests();
      // Must follow the status change, since the tally depends on it. With a limit of 10 and this
      // request of 4 as the only one, "done" leaves 6 and "failed" leaves 10.
      body["limit_left_rvn"] = d.limit_left_rvn(peer, now);
      d.reply(peer, s.id, "req.status", body, now, next);
    });
  }
};

}  // namespace

// The clock and callbacks are taken by value so they live in the coroutine's frame, because Runner
// keeps references to them across suspensions. `backend` is only referenced and must outlive the
// task.
rt::Task<void> run_work(WorkList work, Backend& backend, Clock clock, OnDesk on_desk, PublishFn publish) {
  Runner runner{backend, clock, on_desk, publish, {}};
  while (!work.empty()) {
    // Items run one at a time, in order. Steps add to `runner.next` and not to `work`, so this
    // loop's iterators stay valid.
    for (auto& item : work) {
      if (auto* p = std::get_if<Publish>(&item)) {
        publish(p->event);
      } else if (auto* v = std::get_if<View>(&item)) {
        auto step = runner.view(std::move(*v));
        co_await std::move(step);
      } else if (auto* s = std::get_if<Send>(&item)) {
        auto step = runner.send(std::move(*s));
        co_await std::move(step);
      }
    }
    work = std::move(runner.next);
    // A moved-from list has unspecified contents, so it is cleared before the next round fills it.
    runner.next.clear();
  }
}

}  // namespace pairing::desk
