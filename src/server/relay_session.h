// One connection of the relay at "/api/relay": the NIP-01 conversation
// without the socket. The WebSocket transport stays thin: it admits a
// session, hands it each client frame and sends the frames it answers,
// drains the session's live receiver when it wakes, and closes the
// connection when the session's idle rule says so.
//
// Limits a transport must apply itself, before it buffers anything: a text
// frame longer than kMaxFrameBytes is never read into memory; the transport
// skips its payload and sends `oversized()`'s answer instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "server/relay_store.h"

namespace relay {

using Clock = std::chrono::steady_clock;

inline constexpr int kMaxConnections = 64;
// Of the 64, one client address holds at most kPlacesPerAddress, and clients
// from outside (straight or through the quick tunnel) at most
// kOutsidePlaces together, so idle listeners from outside can never lock the
// shop network's phones out. Loopback inside (the desk's own Nostr client)
// is not counted per address.
inline constexpr int kPlacesPerAddress = 8;
inline constexpr int kOutsidePlaces = 32;
inline constexpr std::size_t kMaxSubscriptions = 16;
inline constexpr std::size_t kMaxFilters = 10;
inline constexpr std::size_t kMaxSubscriptionIdChars = 64;
inline constexpr std::size_t kMaxFrameBytes = 262144;
inline constexpr std::size_t kMaxAnswerEvents = 500;
inline constexpr std::size_t kDefaultAnswerEvents = 200;

// Events one peer address may offer per window, whatever connections it
// opens and closes in between; pairing-room posts are counted apart.
inline constexpr std::size_t kPeerEventCap = 200;
inline constexpr std::chrono::seconds kPeerWindow{600};
inline constexpr std::size_t kPairingCap = 180;
inline constexpr std::chrono::seconds kPairingWindow{60};

// A connection that has sent nothing for this long gives up its place: one
// without a subscription can never receive anything, so a minute is plenty;
// one with subscriptions is a listener and gets much longer. Every frame from
// the client counts, pings and pongs included.
inline constexpr std::chrono::seconds kIdleWithoutSubscription{60};
inline constexpr std::chrono::seconds kIdleWithSubscription{1800};

inline constexpr std::string_view kTooManyConnections = "지금 연결이 너무 많습니다. 잠시 뒤에 다시 붙어 주세요.";
inline constexpr std::string_view kFrameTooBig = "글이 너무 큽니다";
inline constexpr std::string_view kRateLimited = "rate-limited: 한 번에 너무 많습니다";

// The number of admitted connections of this process.
extern std::atomic<int> OPEN_CONNS;

// Event counts per peer address over a fixed window.
class PeerCounts {
 public:
  // Counts one event; false when the peer is past the cap in its window.
  bool count(const std::string& peer, Clock::time_point now);

 private:
  struct Window {
    Clock::time_point start;
    std::size_t events = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Window> peers_;
};
// Never destroyed, like the relay it counts for.
extern PeerCounts& PEER_COUNTS;

// Who holds the admitted connections: per client address and from outside.
class Places {
 public:
  // Takes a place for `key` unless its address or the outside share is full.
  bool take(const std::string& key, bool counted, bool outside);
  void give_back(const std::string& key, bool counted, bool outside);
  int outside() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> per_key_;
  int outside_ = 0;
};
// Never destroyed, like the relay it counts for.
extern Places& PLACES;

// Where a connection comes from: the key its address cap counts under (the
// client address; for the tunnel, the visitor's address the tunnel names)
// and whether it is from outside.
struct Origin {
  std::string key;
  bool outside = false;
  // Whether the key's own cap applies: the desk's own clients and local
  // tools share loopback uncounted; outside clients through the tunnel
  // arrive there too but carry a key of their own.
  bool counted() const;
};

// What a session shares with the others; the process-wide relay by default.
struct Shared {
  Store* store = &STORE;
  Ephemeral* queue = &EPHEMERAL;
  Live* live = &LIVE;
  PeerCounts* peers = &PEER_COUNTS;
  std::atomic<int>* open = &OPEN_CONNS;
  Places* places = &PLACES;
};

struct Subscription {
  std::string id;
  std::vector<Json> filters;
};

// ["NOTICE", text] as a frame.
std::string notice(std::string_view text);
// The frame a refused connection gets before its close frame.
std::string too_many_connections();

class Session {
 public:
  // A session for a new connection from `origin`, or nothing when 64 are
  // open, its address holds kPlacesPerAddress or, from outside, the outside
  // share is full: the transport then sends too_many_connections() and a
  // close frame without code. A bare address is a shop-network one.
  static std::unique_ptr<Session> admit(Origin origin, Clock::time_point now, Shared shared = {});
  static std::unique_ptr<Session> admit(std::string peer, Clock::time_point now, Shared shared = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One text frame from the client; answers the frames to send, in order.
  // `unix_now` is the current Unix time in seconds.
  std::vector<std::string> on_text(std::string_view text, Clock::time_point now, std::int64_t unix_now);
  std::vector<std::string> on_text(std::string_view text);
  // A text frame past kMaxFrameBytes whose payload the transport skipped.
  std::vector<std::string> oversized(Clock::time_point now);
  // Any other frame (binary, ping, pong): only keeps the session awake.
  void on_other_frame(Clock::time_point now);

  // The live events that arrived since the last call, as EVENT frames for
  // the subscriptions they match.
  std::vector<std::string> on_live();
  Live::Receiver& receiver() { return *receiver_; }

  Clock::time_point idle_since() const { return idle_since_; }
  // Whether the transport should close the connection now.
  bool idle_expired(Clock::time_point now) const;

  const std::vector<Subscription>& subscriptions() const { return subscriptions_; }

 private:
  Session(Origin origin, bool counted, Clock::time_point now, Shared shared);
  std::vector<std::string> on_event(const Json& message, Clock::time_point now, std::int64_t unix_now);
  std::vector<std::string> on_req(const Json& message, std::int64_t unix_now);
  void on_close(const Json& message);
  bool pairing_allowed(Clock::time_point now);

  std::string peer_;
  bool counted_;
  bool outside_;
  Shared shared_;
  std::unique_ptr<Live::Receiver> receiver_;
  std::vector<Subscription> subscriptions_;
  std::vector<Clock::time_point> pairing_times_;
  Clock::time_point idle_since_;
};

}  // namespace relay
