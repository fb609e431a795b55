/*
 * Holds one client's side of the relay conversation, taking frames as text and returning the
 * frames to send. Session::admit() takes a place for the address and then one of the open
 * connections, and the destructor returns both. on_text() routes each message: an EVENT goes past
 * a rate limit to the pairing queue or the store, while a REQ answers from saved and queued events
 * and leaves its filters for on_live() to match later. The counters shared between sessions have
 * locks or are atomic; a session's own members have none, so calls on one session must not
 * overlap.
 */
#include "server/relay_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/json.h"
#include "common/json_in.h"
#include "server/gates.h"
#include "wallet/server_files.h"

namespace relay {

std::atomic<int> OPEN_CONNS{0};
PeerCounts& PEER_COUNTS = *new PeerCounts;

namespace session_parts {
namespace {

// Bad UTF-8 is replaced instead of throwing, so a stored text cannot make an answer fail that way.
std::string frame(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ["EVENT", subscription, event] as frame() writes it, without copying the
// event into a message first. `id_text` is the subscription id as JSON.
std::string event_frame(std::string_view id_text, const Json& event) {
  std::string out = "[\"EVENT\",";
  out += id_text;
  out += ',';
  out += frame(event);
  out += ']';
  return out;
}

// The first `chars` UTF-8 characters of the text.
std::string first_chars(const std::string& text, std::size_t chars) {
  // Cutting "a한b" to 2 characters steps over 1 and then 3 bytes and keeps "a한". A stray
  // continuation byte counts as one character, and a sequence cut short at the end is clamped to
  // the text's size.
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (seen == chars) break;
    i = std::min(text.size(), i + len);
    ++seen;
  }
  return text.substr(0, i);
}

// One limit covers the whole answer, and the largest wins: 10 and 50 give 50, 1000 is cut to 500,
// and a lone 0 gives no events. Filters without a usable limit are passed over; if none has one,
// the default of 200 applies.
std::size_t answer_limit(const std::vector<Json>& filters) {
  std::optional<std::uint64_t> best;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    auto it = f.find("limit");
    if (it == f.end() || !it->is_number_integer()) continue;
    // Must come before the unsigned read below, where -1 would turn into a huge limit.
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) continue;
    const auto limit = it->get<std::uint64_t>();
    if (!best || limit > *best) best = limit;
  }
  if (!best) return kDefaultAnswerEvents;
  return static_cast<std::size_t>(std::min<std::uint64_t>(*best, kMaxAnswerEvents));
}

}  // namespace
}  // namespace session_parts

using namespace session_parts;

// The window is fixed from its first event: the 200th event passes, and the 201st is refused until
// 600 seconds after the start. Refused events are counted too but do not prolong the window.
bool PeerCounts::count(const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Forget windows that have ended so that passing addresses leave nothing behind.
  if (peers_.size() > 1024)
    std::erase_if(peers_, [&](const auto& item) { return now - item.second.start >= kPeerWindow; });
  auto& w = peers_[peer];
  // Zero events means that the lookup above has just created the entry.
  if (w.events == 0 || now - w.start >= kPeerWindow) {
    w.start = now;
    w.events = 0;
  }
  ++w.events;
  return w.events <= kPeerEventCap;
}

std::string notice(std::string_view text) {
  return frame(Json::array({"NOTICE", std::string(text)}));
}

std::string too_many_connections() {
  return notice(kTooManyConnections);
}

// Both limits are tested before either count changes, so a refused call leaves nothing to give
// back.
bool Places::take(const std::string& key, bool counted, bool outside) {
  std::lock_guard lock(mutex_);
  if (outside && outside_ >= kOutsidePlaces) return false;
  if (counted) {
    int& mine = per_key_[key];
    if (mine >= kPlacesPerAddress) return false;
    ++mine;
  }
  if (outside) ++outside_;
  return true;
}

// Needs the same arguments as the take() it undoes. An address is erased with its last place, so
// the map holds only present clients.
void Places::give_back(const std::string& key, bool counted, bool outside) {
  std::lock_guard lock(mutex_);
  if (outside) --outside_;
  if (!counted) return;
  const auto it = per_key_.find(key);
  if (it != per_key_.end() && --it->second <= 0) per_key_.erase(it);
}

int Places::outside() const {
  std::lock_guard lock(mutex_);
  return outside_;
}

Places& PLACES = *new Places;

bool Origin::counted() const {
  return outside || !server::peer_is_loopback(key);
}

std::unique_ptr<Session> Session::admit(Origin origin, Clock::time_point now, Shared shared) {
  // Worked out before `origin` is moved, and handed to the session so that the destructor gives
  // back exactly what was taken.
  const bool counted = origin.counted();
  if (!shared.places->take(origin.key, counted, origin.outside)) return nullptr;
  int open = shared.open->load();
  // A failed exchange reloads `open`, so the limit is tested again before each try and the count
  // never passes kMaxConnections, even when several connections arrive at once.
  do {
    if (open >= kMaxConnections) {
      shared.places->give_back(origin.key, counted, origin.outside);
      return nullptr;
    }
  } while (!shared.open->compare_exchange_weak(open, open + 1));
  return std::unique_ptr<Session>(new Session(std::move(origin), counted, now, shared));
}

std::unique_ptr<Session> Session::admit(std::string peer, Clock::time_point now, Shared shared) {
  return admit(Origin{std::move(peer), false}, now, shared);
}

Session::Session(Origin origin, bool counted, Clock::time_point now, Shared shared)
    : peer_(std::move(origin.key)),
      counted_(counted),
      outside_(origin.outside),
      shared_(shared),
      receiver_(shared.live->subscribe()),
      idle_since_(now) {}

Session::~Session() {
  // The session leaves the live channel before its place becomes free for another connection.
  receiver_.reset();
  shared_.open->fetch_sub(1);
  shared_.places->give_back(peer_, counted_, outside_);
}

bool Session::idle_expired(Clock::time_point now) const {
  // Closing the last subscription shortens the limit from 1800 to 60 seconds, counted from the
  // latest frame, which is then the CLOSE itself.
  const auto limit = subscriptions_.empty() ? kIdleWithoutSubscription : kIdleWithSubscription;
  return now - idle_since_ >= limit;
}

void Session::on_other_frame(Clock::time_point now) {
  idle_since_ = now;
}

std::vector<std::string> Session::oversized(Clock::time_point now) {
  idle_since_ = now;
  return {notice(kFrameTooBig)};
}

std::vector<std::string> Session::on_text(std::string_view text) {
  return on_text(text, Clock::now(), static_cast<std::int64_t>(server::now_unix()));
}

std::vector<std::string> Session::on_text(std::string_view text, Clock::time_point now, std::int64_t unix_now) {
  // Even a frame that is ignored or refused below keeps the connection awake.
  idle_since_ = now;
  if (text.size() > kMaxFrameBytes) return {notice(kFrameTooBig)};
  // The event checks walk the nesting recursively: a deep frame is not read.
  const Json message = json_in::read(text);
  if (message.is_discarded()) return {};
  if (!message.is_array() || message.empty() || !message[0].is_string()) return {};
  const auto& name = message[0].get_ref<const std::string&>();
  if (message.size() < 2) return {};
  // EVENT goes first because its second element is an object. The string check after it is what
  // lets on_req() and on_close() read the subscription id unchecked.
  if (name == "EVENT") return on_event(message, now, unix_now);
  if (!message[1].is_string()) return {};
  if (name == "REQ") return on_req(message, unix_now);
  if (name == "CLOSE") on_close(message);
  return {};
}

// A sliding window for this session alone. Each attempt is recorded, refused ones included, so a
// client that keeps posting past the cap stays refused until it slows down.
bool Session::pairing_allowed(Clock::time_point now) {
  std::erase_if(pairing_times_, [&](Clock::time_point t) { return now - t >= kPairingWindow; });
  pairing_times_.push_back(now);
  return pairing_times_.size() <= kPairingCap;
}

std::vector<std::string> Session::on_event(const Json& message, Clock::time_point now, std::int64_t unix_now) {
  const Json& event = message[1];
  std::string id;
  if (event.is_object()) {
    auto it = event.find("id");
    if (it != event.end() && it->is_string()) id = it->get<std::string>();
  }
  auto answer = [&](const Outcome& o) { return std::vector<std::string>{frame(Json::array({"OK", id, o.accepted, o.message}))}; };

  const PairingHooks hooks = pairing_hooks();
  // A post uses the pairing allowance only if its kind is the integer 42 and the installed hook
  // recognises its room; everything else counts against the address.
  const bool pairing_post = event.is_object() && event.contains("kind") && event["kind"].is_number_integer() &&
                            int_member(event, "kind") == 42 && hooks.is_pairing_room &&
                            hooks.is_pairing_room(room_of(event));
  const bool allowed = pairing_post ? pairing_allowed(now) : shared_.peers->count(peer_, now);
  if (!allowed) return answer({false, std::string(kRateLimited)});

  // An event the pairing queue answers for does not go on to the store.
  if (auto taken = take_pairing_event(*shared_.queue, *shared_.live, event, unix_now)) return answer(*taken);
  const Outcome outcome = shared_.store->store(event, unix_now, Source{outside_, outside_ ? peer_ : std::string()});
  // An event accepted with a message is answered but not sent to listeners.
  if (outcome.accepted && outcome.message.empty()) shared_.live->send(event);
  return answer(outcome);
}

std::vector<std::string> Session::on_req(const Json& message, std::int64_t unix_now) {
  Subscription sub;
  sub.id = first_chars(message[1].get<std::string>(), kMaxSubscriptionIdChars);
  for (std::size_t i = 2; i < message.size() && sub.filters.size() < kMaxFilters; ++i)
    sub.filters.push_back(message[i]);

  // Newest first; among equal times saved events before queued ones, each
  // in its own order. Only the matches that make the answer are written.
  struct Hit {
    std::int64_t created_at;
    std::size_t order;
    const Json* event;
  };
  // With saved events at times 5 and 7 and a queued one at 7, the orders are 0, 1 and 2, and the
  // answer runs saved 7, queued 7, saved 5.
  const auto before = [](const Hit& a, const Hit& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.order < b.order;
  };
  const std::vector<Json> queued = shared_.queue->matching(sub.filters, unix_now);
  const std::size_t limit = answer_limit(sub.filters);
  const std::string id_text = frame(Json(sub.id));
  std::vector<std::string> out;
  // The hits point into the store's own events, so the frames are written inside the callback,
  // before those pointers can go stale.
  shared_.store->peek([&](const std::deque<Json>& saved) {
    std::vector<Hit> hits;
    for (const Json& e : saved)
      if (matches_any(e, sub.filters)) hits.push_back({int_member(e, "created_at"), hits.size(), &e});
    for (const Json& e : queued)
      hits.push_back({int_member(e, "created_at"), hits.size(), &e});
    const std::size_t n = std::min(limit, hits.size());
    // Only the first n places are put in order, which spares sorting matches that will not be
    // sent.
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(), before);
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(event_frame(id_text, *hits[i].event));
  });
  out.push_back(frame(Json::array({"EOSE", sub.id})));

  // A repeated id replaces the earlier subscription and moves to the back, so it counts as the
  // newest when the oldest is dropped below.
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.id == sub.id; });
  subscriptions_.push_back(std::move(sub));
  while (subscriptions_.size() > kMaxSubscriptions)
    subscriptions_.erase(subscriptions_.begin());
  return out;
}

void Session::on_close(const Json& message) {
  const auto& id = message[1].get_ref<const std::string&>();
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.id == id; });
}

// An event that matches two subscriptions gives two frames, one under each id. Taken events that
// match none are dropped.
std::vector<std::string> Session::on_live() {
  std::vector<std::string> out;
  for (const Json& event : receiver_->take())
    for (const Subscription& s : subscriptions_)
      if (matches_any(event, s.filters)) out.push_back(event_frame(frame(Json(s.id)), event));
  return out;
}

}  // namespace relay
