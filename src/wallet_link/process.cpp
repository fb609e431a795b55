#include "wallet_link/process.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/json.h"
#include "wallet/relay.h"
#include "wallet_link/amounts.h"
#include "wallet_link/giftwrap.h"

namespace wallet_link {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kSeenKeep = kDayMs;
constexpr std::int64_t kSpendKeep = 2 * kDayMs;
constexpr std::int64_t kWrapKeep = 3 * kDayMs;
constexpr std::int64_t kOrphanKeep = 3 * kDayMs;
constexpr std::int64_t kRequestKeep = 7 * kDayMs;
constexpr std::size_t kAddressesMax = 8;
// Anyone can write to the desk's key, and a wrap says who sent it only once
// opened. What strangers can make the desk keep is held to a small share:
// a wrap that is not from a linked phone, the desk itself or a phone
// answering the open offer is remembered only while the examined wraps number
// fewer than kStrangerWraps (the rest are opened again when read again), and
// a revoke for a link id the open offer does not account for is kept only
// while fewer than kStrangerOrphans are. The ceilings bound what an older
// file or a linked phone gone wrong leaves behind; the oldest go first.
constexpr std::size_t kStrangerWraps = 2'000;
constexpr std::size_t kWrapsCeiling = 20'000;
constexpr std::size_t kStrangerOrphans = 16;
constexpr std::size_t kOrphansCeiling = 64;

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t mul_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// "v": 1 as the JSON integer (1.0 is not it).
bool version_one(const Json& body) {
  const Json* v = member(body, "v");
  return v != nullptr && safe_int(*v, 0) == std::int64_t{1};
}

const Json& body_of(const Json& part) {
  static const Json none;
  const Json* body = member(part, "body");
  return body != nullptr ? *body : none;
}

// The first link with this id, revoked or not.
const Link* link_by_id(const State& state, std::string_view link_id) {
  for (const Link& link : state.links)
    if (link.link_id == link_id) return &link;
  return nullptr;
}

const Link* live_link_by_id(const State& state, std::string_view link_id) {
  for (const Link& link : state.links)
    if (link.link_id == link_id && !link.revoked) return &link;
  return nullptr;
}

// Drops the oldest entries of `map` (by `time_of` its value, then by key)
// until at most `most` are left.
template <class Map, class TimeOf>
void keep_newest(Map& map, std::size_t most, TimeOf time_of) {
  if (map.size() <= most) return;
  std::vector<std::pair<std::int64_t, std::string>> order;
  order.reserve(map.size());
  for (const auto& [key, value] : map)
    order.emplace_back(time_of(value), key);
  const auto cut = order.begin() + static_cast<std::ptrdiff_t>(order.size() - most);
  std::nth_element(order.begin(), cut, order.end());
  for (auto it = order.begin(); it != cut; ++it)
    map.erase(it->second);
}

class Run {
 public:
  Run(const std::filesystem::path& folder, const Secret& secret, State& state, std::int64_t now,
      std::optional<Session>& session)
      : folder_(folder), secret_(secret), state_(state), now_(now), session_(session) {
    if (auto key = pubkey_of(secret)) own_key_ = std::move(*key);
    // A poll sees mostly wraps it has examined before: a hash lookup finds
    // them faster than a walk down the ordered map. Strangers' wraps that are
    // not remembered are still examined once a run.
    examined_.reserve(state_.wraps.size() * 2);
    for (const auto& [id, at] : state_.wraps)
      examined_.insert(id);
  }

  Result<void> take(const Json& event) {
    const std::string* id = text_member(event, "id");
    if (id == nullptr || !is_key_text(*id)) return {};
    if (examined_.contains(*id)) return {};
    // Only a genuine wrap is remembered: a forged copy carrying a real wrap's
    // id must not shut the real one out when it arrives first. Opening checks
    // the wrap's own id and signature first, so a wrap that opens needs no
    // second check.
    auto opened = own_key_ ? open_wrap(secret_, *own_key_, event) : std::nullopt;
    if (!opened) {
      const Json* kind = member(event, "kind");
      if (kind != nullptr && safe_int(*kind, 0) == kWrapKind && relay::verify(event)) remember(*id, false);
      return {};
    }
    remember(*id, known_sender(*opened));
    if (opened->kind == "accept") {
      accept(*opened);
    } else if (opened->kind == "revoke") {
      revoke(*opened);
    } else if (opened->kind == "request") {
      return request(*opened);
    }
    return {};
  }

  Result<void> expire() {
    for (auto& [id, req] : state_.requests) {
      if (req.status != "pending" || req.expires >= now_) continue;
      auto part = sign_result(req.link_id, id, "expired");
      if (!part) return std::unexpected(part.error());
      req.status = "refused";
      req.refused = "expired";
      req.result = std::move(*part);
      req.result_published = false;
    }
    return {};
  }

  void queue_undelivered() {
    for (const auto& [id, req] : state_.requests) {
      if (req.status != "pending" || !req.seen_out) continue;
      if (const Link* link = live_link_by_id(state_, req.link_id)) queue_once(link->phone_key, "seen", *req.seen_out);
    }
    for (const auto& [id, req] : state_.requests) {
      if (!req.result || req.result_published) continue;
      if (const Link* link = link_by_id(state_, req.link_id)) queue_once(link->phone_key, "result", *req.result);
    }
    for (const Link& link : state_.links)
      if (link.revoke_out) out_.push_back({link.phone_key, "revoke", *link.revoke_out});
  }

  Outbox take_outbox() { return std::move(out_); }

 private:
  void remember(const std::string& id, bool known) {
    examined_.insert(id);
    if (known || state_.wraps.size() < kStrangerWraps) state_.wraps.emplace(id, now_);
  }

  // Whether the offer open now names `link_id` for a phone with key `sender`.
  bool offer_names(const std::string& sender, const std::string& link) const {
    if (!session_ || !session_->offer) return false;
    return link == link_id(session_->offer->desktop_key, sender, session_->offer->nonce);
  }

  // A linked phone, the desk itself, or a phone answering the open offer.
  bool known_sender(const Opened& opened) const {
    if (own_key_ && opened.sender == *own_key_) return true;
    if (std::any_of(state_.links.begin(), state_.links.end(),
                    [&](const Link& link) { return !link.revoked && link.phone_key == opened.sender; }))
      return true;
    const std::string* link = text_member(body_of(opened.signed_part), "linkId");
    return link != nullptr && offer_names(opened.sender, *link);
  }

  void queue_once(const std::string& to, const char* kind, const Json& part) {
    for (const Outgoing& queued : out_)
      if (same_json(queued.part, part)) return;
    out_.push_back({to, kind, part});
  }

  Result<Json> sign_result(const std::string& link_id, const std::string& id, const char* reason) {
    Json body = Json::object();
    body["v"] = 1;
    body["linkId"] = link_id;
    body["id"] = id;
    body["refused"] = reason;
    return sign_body("result", std::move(body), secret_);
  }

  void accept(const Opened& opened) {
    if (!session_ || !session_->offer || session_->accept) return;
    const Offer& offer = *session_->offer;
    if (now_ > add_sat(offer.expires, kAcceptGrace)) return;
    const Json& body = body_of(opened.signed_part);
    const std::string* phone_key = text_member(body, "phoneKey");
    const Json* addresses = member(body, "phoneAddresses");
    const std::string* link = text_member(body, "linkId");
    if (phone_key == nullptr || !is_key_text(*phone_key)) return;
    if (addresses == nullptr || !addresses->is_array() || addresses->empty() || addresses->size() > kAddressesMax)
      return;
    if (!version_one(body) || link == nullptr) return;
    if (*link != link_id(offer.desktop_key, *phone_key, offer.nonce)) return;
    std::vector<std::string> phone_addresses;
    for (const Json& address : *addresses) {
      if (!address.is_string() || !address_ok(address.get_ref<const std::string&>())) return;
      phone_addresses.push_back(address.get<std::string>());
    }
    if (!verify_body("accept", opened.signed_part, *phone_key)) return;
    if (opened.sender != *phone_key) return;
    // The phone withdrew this answer before it reached us.
    if (const auto orphan = state_.orphan_revokes.find(*link);
        orphan != state_.orphan_revokes.end() && orphan->second.phone_key == *phone_key)
      return;
    session_->accept = Accept{*link, *phone_key, std::move(phone_addresses)};
  }

  void revoke(const Opened& opened) {
    const std::string* link_id = text_member(body_of(opened.signed_part), "linkId");
    if (link_id == nullptr) return;
    for (Link& link : state_.links) {
      if (link.link_id != *link_id || link.phone_key != opened.sender || link.revoked) continue;
      if (!verify_revoke(opened.signed_part, opened.sender, *link_id)) break;
      link.revoked = true;
      link.revoked_at = now_;
      cancel_pending(state_, *link_id);
      return;
    }
    if (link_by_id(state_, *link_id) != nullptr) return;
    // A revoke for a link the owner has not confirmed yet: kept, so that the
    // confirmation can tell the phone withdrew. One the open offer does not
    // account for can never be confirmed; few of those are kept.
    if (!verify_revoke(opened.signed_part, opened.sender, *link_id)) return;
    const auto held = state_.orphan_revokes.find(*link_id);
    const bool again = held != state_.orphan_revokes.end() && held->second.phone_key == opened.sender;
    if (again || offer_names(opened.sender, *link_id) || state_.orphan_revokes.size() < kStrangerOrphans)
      state_.orphan_revokes[*link_id] = OrphanRevoke{opened.sender, now_};
  }

  // GCC 12 under optimisation takes a std::optional read after its own check
  // for possibly unset: a false alarm in the standard library, silenced for this
  // function alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  Result<void> request(const Opened& opened) {
    const Json& part = opened.signed_part;
    const Json& body = body_of(part);
    const std::string* link_id = text_member(body, "linkId");
    if (link_id == nullptr) return {};
    const Link* found = nullptr;
    for (const Link& link : state_.links)
      if (link.link_id == *link_id && link.phone_key == opened.sender) {
        found = &link;
        break;
      }
    if (found == nullptr) return {};
    const std::string* id_text = text_member(body, "id");
    const std::string id = id_text != nullptr ? *id_text : std::string();
    const bool repeat = state_.seen.contains(id) || state_.requests.contains(id);

    const Json* created_v = member(body, "created");
    const Json* expires_v = member(body, "expires");
    const auto created = created_v != nullptr ? safe_int(*created_v, 1) : std::nullopt;
    const auto expires = expires_v != nullptr ? safe_int(*expires_v, 1) : std::nullopt;
    const std::string* to = text_member(body, "to");
    const std::string* sats_text = text_member(body, "sats");
    const auto sats = sats_text != nullptr ? sats_of(*sats_text) : std::nullopt;
    const std::string* chain = text_member(body, "chain");
    const Json* account = member(body, "account");
    if (!created || !expires || id_text == nullptr || to == nullptr || !sats || !version_one(body)) return {};
    if (chain == nullptr || *chain != "rvn-main") return {};
    if (account == nullptr || safe_int(*account, 0) != std::int64_t{0}) return {};
    if (!is_key_text(*link_id) || !is_key_text(id) || !address_ok(*to)) return {};
    if (*created >= *expires || *expires - *created > kRequestSpanMax) return {};
    if (found->revoked) return {};
    if (!verify_body("request", part, found->phone_key)) return {};

    const Link link = *found;
    if (repeat) {
      // The phone did not hear our answer: say it again, decide nothing anew.
      const auto known = state_.requests.find(id);
      if (known != state_.requests.end() && known->second.result)
        queue_once(link.phone_key, "result", *known->second.result);
      return {};
    }
    if (*created > add_sat(now_, kFutureSlack)) return refuse(link, id, *to, *sats, *created, *expires, "future");
    if (*expires < now_) return refuse(link, id, *to, *sats, *created, *expires, "expired");
    const std::uint64_t spent = spent_today(state_, link.link_id, now_, id);
    if (add_sats(spent, *sats) > link.daily_sats)
      return refuse(link, id, *to, *sats, *created, *expires, "daily-limit");

    Json receipt_body = Json::object();
    receipt_body["v"] = 1;
    receipt_body["linkId"] = link.link_id;
    receipt_body["id"] = id;
    receipt_body["at"] = now_;
    receipt_body["dailySats"] = std::to_string(link.daily_sats);
    receipt_body["spentToday"] = std::to_string(spent);
    auto receipt = sign_body("seen", std::move(receipt_body), secret_);

    Req req;
    req.link_id = link.link_id;
    req.kind = std::find(link.phone_addresses.begin(), link.phone_addresses.end(), *to) != link.phone_addresses.end()
                   ? "fill"
                   : "send";
    req.to = *to;
    req.sats = *sats;
    req.created = *created;
    req.expires = *expires;
    req.received = now_;
    req.status = "pending";
    if (receipt) req.seen_out = *receipt;
    state_.seen[id] = now_;
    state_.requests[id] = std::move(req);
    // Saved before the receipt can go out: the phone is never told of a
    // request the desk could lose.
    if (auto saved = save(folder_, state_); !saved) return saved;
    if (receipt) out_.push_back({link.phone_key, "seen", std::move(*receipt)});
    return {};
  }
#pragma GCC diagnostic pop

  Result<void> refuse(const Link& link, const std::string& id, const std::string& to, std::uint64_t sats,
                      std::int64_t created, std::int64_t expires, const char* reason) {
    state_.seen[id] = now_;
    auto part = sign_result(link.link_id, id, reason);
    if (!part) return std::unexpected(part.error());
    Req req;
    req.link_id = link.link_id;
    req.kind = "refused";
    req.to = to;
    req.sats = sats;
    req.created = created;
    req.expires = expires;
    req.received = now_;
    req.status = "refused";
    req.refused = reason;
    req.result = *part;
    state_.requests[id] = std::move(req);
    out_.push_back({link.phone_key, "result", std::move(*part)});
    return {};
  }

  const std::filesystem::path& folder_;
  const Secret& secret_;
  State& state_;
  std::int64_t now_;
  std::optional<Session>& session_;
  std::optional<std::string> own_key_;
  std::unordered_set<std::string> examined_;
  Outbox out_;
};

}  // namespace

Result<Outbox> process(const std::filesystem::path& folder, const Secret& secret, const std::vector<Json>& events,
                       std::int64_t now, std::optional<Session>& session) {
  auto state = load(folder);
  if (!state) return std::unexpected(state.error());
  Run run(folder, secret, *state, now, session);
  for (const Json& event : events)
    if (auto taken = run.take(event); !taken) return std::unexpected(taken.error());
  if (auto expired = run.expire(); !expired) return std::unexpected(expired.error());
  run.queue_undelivered();
  prune(*state, now);
  if (auto saved = save(folder, *state); !saved) return std::unexpected(saved.error());
  return run.take_outbox();
}

Result<LiveRequest> live_request(const State& state, std::string_view id, std::int64_t now, std::uint64_t extra) {
  const auto it = state.requests.find(std::string(id));
  if (it == state.requests.end() || it->second.status != "pending") return fail("이미 처리했거나 없는 요청이에요.");
  const Req& req = it->second;
  const Link* link = live_link_by_id(state, req.link_id);
  if (link == nullptr) return fail("연결이 끊긴 폰의 요청이에요.");
  if (req.expires < now) return fail("요청 시간(10분)이 지났어요.");
  const std::uint64_t spent = spent_today(state, req.link_id, now, id);
  if (add_sats(add_sats(spent, req.sats), extra) > link->daily_sats) return fail("수수료까지 합치면 오늘 한도를 넘어요.");
  return LiveRequest{req, *link};
}

bool verify_revoke(const Json& part, std::string_view sender, std::string_view link_id) {
  const Json* body = member(part, "body");
  if (body == nullptr || !version_one(*body)) return false;
  const std::string* link = text_member(*body, "linkId");
  if (link == nullptr || *link != link_id) return false;
  const Json* at = member(*body, "at");
  if (at == nullptr || !safe_int(*at, 1)) return false;
  return verify_body("revoke", part, sender);
}

void cancel_pending(State& state, std::string_view link_id) {
  for (auto& [id, req] : state.requests) {
    if (req.link_id != link_id || req.status != "pending") continue;
    req.status = "refused";
    req.refused = "revoked";
    req.result.reset();
  }
}

void prune(State& state, std::int64_t now) {
  const std::int64_t seen_before = sub_sat(now, kSeenKeep);
  const std::int64_t wraps_before = sub_sat(std::min(mul_sat(state.last_fetch, 1000), now), kWrapKeep);
  const std::int64_t orphans_before = sub_sat(now, kOrphanKeep);
  const std::int64_t spends_before = sub_sat(now, kSpendKeep);
  const std::int64_t requests_before = sub_sat(now, kRequestKeep);
  std::erase_if(state.seen, [&](const auto& e) { return e.second <= seen_before; });
  std::erase_if(state.wraps, [&](const auto& e) { return e.second <= wraps_before; });
  std::erase_if(state.orphan_revokes, [&](const auto& e) { return e.second.at <= orphans_before; });
  std::erase_if(state.spends, [&](const auto& e) { return e.second.at <= spends_before; });
  std::erase_if(state.requests, [&](const auto& e) {
    const std::string& status = e.second.status;
    return status != "pending" && status != "sending" && status != "unknown" && e.second.received <= requests_before;
  });
  keep_newest(state.wraps, kWrapsCeiling, [](std::int64_t at) { return at; });
  keep_newest(state.orphan_revokes, kOrphansCeiling, [](const OrphanRevoke& o) { return o.at; });
}

}  // namespace wallet_link
