// The phone server's own small Nostr relay: what it keeps and how.
//
// The relay is narrow. It saves only the shop network's traffic: shop events
// (30078 announcements, 30402 listings) and the Ravencoin talk (notes, room
// creation, room information and room posts). Saved events live in memory
// (at most 5 000, oldest dropped first) and are written back to
// "relay-events.json" by the saver at most once every 5 seconds.
//
// What comes from outside (a public address, or a visitor of the quick
// tunnel) is held in parts of its own: outside shop events and outside talk
// each have a ceiling, and each outside address a ceiling within each part.
// An outside event only ever pushes out an older one of its own part (its own
// address's first), so no flood from outside can push out what the shop's
// network and this computer saved, nor a shop's announcement or listing.
// Pairing
// events from phones never reach the file: they sit in a memory-only queue
// for a day. Every newly saved or queued event is pushed on the live channel
// to the open connections.
//
// Event ids are hexadecimal and compared after lower-casing wherever two of
// them meet, so a client that writes ids in capitals cannot save a duplicate
// or miss its room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

namespace server {
// True while the relay at "/api/relay" is served on this computer's phone
// port; the phone server's start-up raises it once it has bound the port.
extern std::atomic<bool> RELAY_LIVE;
}  // namespace server

namespace relay {

// Answers of the store (the second and third elements of an OK message).
inline constexpr std::string_view kOnlyShopEvents = "이 릴레이는 가게 글만 받습니다";
inline constexpr std::string_view kBadSignature = "invalid: 서명이 맞지 않습니다";
inline constexpr std::string_view kNotRavenTalk = "레이븐 이야기가 아니라서 저장하지 않습니다";
inline constexpr std::string_view kShopNotJson = "가게 글의 모양이 아닙니다";
inline constexpr std::string_view kNoShopName = "어느 가게 것인지 적혀 있지 않습니다";
inline constexpr std::string_view kFromFuture = "invalid: 시각이 미래입니다";
inline constexpr std::string_view kTooOld = "invalid: 너무 오래된 글입니다";
inline constexpr std::string_view kOlderThanSaved = "옛 글입니다";
inline constexpr std::string_view kAlreadySaved = "이미 있습니다";
// An outside event when what the shop saved leaves its part no room at all.
inline constexpr std::string_view kNoRoomOutside = "rate-limited: 바깥 글을 둘 자리가 지금 없습니다";
// "글이 너무 큽니다(N바이트)" and "가게 글이 너무 큽니다(N바이트)".
std::string talk_too_big(std::size_t bytes);
std::string shop_too_big(std::size_t bytes);

inline constexpr std::size_t kMaxSaved = 5000;
// Of the 5 000, outside shop events hold at most kOutsideShopMax (one
// outside address kShopPerAddress of them), outside talk at most
// kOutsideTalkMax (one address kTalkPerAddress: what the per-address event
// cap of a connection lets through in one window).
inline constexpr std::size_t kOutsideShopMax = 1000;
inline constexpr std::size_t kShopPerAddress = 100;
inline constexpr std::size_t kOutsideTalkMax = 1500;
inline constexpr std::size_t kTalkPerAddress = 200;
inline constexpr std::size_t kMaxEventBytes = 32768;
inline constexpr std::size_t kMaxQueued = 2000;
inline constexpr std::int64_t kQueueSeconds = 86400;
inline constexpr std::int64_t kMaxAheadSeconds = 900;
inline constexpr std::int64_t kMaxAgeSeconds = 7776000;
inline constexpr std::size_t kLiveRoom = 256;
inline constexpr const char* kEventsFile = "relay-events.json";

// What offering an event gave: a newly saved event is (true, "").
struct Outcome {
  bool accepted = false;
  std::string message;
  bool operator==(const Outcome&) const = default;
};

// A member read as a signed 64-bit JSON integer; 0 when missing, a fraction,
// text or an unsigned value past the signed range.
std::int64_t int_member(const Json& event, const char* name);

// The second element of the event's first tag when it is text, else "".
std::string room_of(const Json& event);

// Whether the event matches one filter: kinds, authors, ids and "#x" tag
// members that are arrays; since, until, limit and the rest are not applied,
// and a filter that is not an object matches everything.
bool matches(const Json& event, const Json& filter);
bool matches_any(const Json& event, const std::vector<Json>& filters);

// The hooks into phone pairing. Until pairing sets them, no room is a pairing
// room, no chat event passes and nothing is handed on.
struct PairingHooks {
  std::function<bool(std::string_view room)> is_pairing_room;
  std::function<bool(const Json& event)> verify_chat_event;
  std::function<void(Json event)> on_event;  // runs as a task of its own
};
void set_pairing_hooks(PairingHooks hooks);
PairingHooks pairing_hooks();

// A broadcast channel with room for a fixed number of events. Each receiver
// reads every event sent after it subscribed; one that falls further behind
// than the room skips the events it missed.
class Live {
 public:
  explicit Live(std::size_t room = kLiveRoom) : room_(room) {}
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  class Receiver {
   public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();
    // The events sent since the last call, oldest first.
    std::vector<Json> take();
    // Called on the sender's thread after every send, so the connection's
    // loop can wake; the function must be safe to call at any time until
    // the receiver is gone.
    void on_send(std::function<void()> wake);

   private:
    friend class Live;
    Receiver(Live* live, std::uint64_t id, std::uint64_t next) : live_(live), id_(id), next_(next) {}
    Live* live_;
    std::uint64_t id_;
    std::uint64_t next_;
  };

  std::unique_ptr<Receiver> subscribe();
  // Sends to every receiver; answers false (and keeps nothing) without one.
  bool send(const Json& event);
  std::size_t receivers() const;

 private:
  mutable std::mutex mutex_;
  std::size_t room_;
  std::deque<std::shared_ptr<const Json>> ring_;
  std::uint64_t next_seq_ = 0;  // the sequence number the next send gets
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> receivers_;
};

// The events read from an events file; empty on any failure (no file,
// unreadable, not JSON, no "events" array). Loaded events are not verified again.
std::vector<Json> load(const std::filesystem::path& file);

// Where an offered event comes from: the shop's network or this computer
// (the default), or outside, under the client address it counts by.
struct Source {
  bool outside = false;
  std::string address;  // outside only
};

// The saved events behind one lock, loaded from their file on first use.
//
// The file is {"events": [...], "outside": [...]}: the events oldest first,
// and the positions of those that came from outside. A file without
// "outside" (written before outside events were held apart) counts every
// event as from outside, of no known address, so the parts' ceilings hold
// for it too. Outside addresses are not written.
class Store {
 public:
  // `file` names the events file; asked on first use, not at construction.
  explicit Store(std::function<std::filesystem::path()> file) : file_(std::move(file)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Checks and keeps one event; `now` is Unix seconds.
  Outcome store(Json event, std::int64_t now, const Source& from = {});
  // Runs a read-only query over the saved events (oldest first) under the lock.
  void peek(const std::function<void(const std::deque<Json>&)>& query);
  std::size_t size();
  // Writes the file crash-safe when the events changed since the last write;
  // answers whether a write was due. A failed write waits for the next change.
  bool save_if_changed();

 private:
  // The part an event is held in.
  enum class Part : std::uint8_t { Own, OutsideShop, OutsideTalk };
  struct Held {
    Part part = Part::Own;
    std::string address;  // outside parts only; "" when read from the file
  };

  void load_locked();
  bool known_room(std::string_view id);
  // Every saved event enters and leaves through these, so the id and part
  // counts below always describe events_.
  void keep_locked(Json event, Held held);
  void drop_at_locked(std::size_t at);
  // Drops the oldest event of `part` (of `address` too, when given) other
  // than the newest; false when there is none.
  bool drop_oldest_locked(Part part, const std::string* address);

  std::function<std::filesystem::path()> file_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::deque<Json> events_;
  std::deque<Held> held_;  // beside events_, one for each
  std::map<Part, std::size_t> in_part_;
  std::map<std::pair<Part, std::string>, std::size_t> per_address_;
  // How many saved events carry each lower-cased id ("" for none), and how
  // many of them are rooms (kind 40): a repeat or a room is found without a
  // walk over the 5 000.
  std::unordered_map<std::string, std::size_t> ids_;
  std::unordered_map<std::string, std::size_t> rooms_;
  std::atomic<bool> dirty_{false};
};

// The memory-only queue of pairing events: a day at most, 2 000 at most.
class Ephemeral {
 public:
  // Drops what is older than a day, then queues the event unless one with the
  // same id is queued; answers whether it was queued.
  bool put(const Json& event, std::int64_t now);
  // The queued events of the last day that match one of the filters, oldest first.
  std::vector<Json> matching(const std::vector<Json>& filters, std::int64_t now);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::deque<Json> queue_;
};

// The process-wide relay: its saved events (from the app folder's
// "relay-events.json"), its pairing queue and its live channel. They are
// never destroyed: connections and the saver run on the runtime's threads,
// which may still be finishing while the process's statics are torn down.
extern Store& STORE;
extern Ephemeral& EPHEMERAL;
extern Live& LIVE;
Live& live();

// `STORE.store` at the current time.
Outcome store(Json event);
// The app folder's events file.
std::vector<Json> load();

// Queues a pairing event and sends it live unless the same id is queued.
void publish_ephemeral(Json event);
void publish_ephemeral(Ephemeral& queue, Live& channel, Json event, std::int64_t now);

// Nothing when the event is not a kind-42 post in a room that pairing listens
// on; else the answer the relay gives it (it is queued, never saved).
std::optional<Outcome> take_pairing_event(const Json& event);
std::optional<Outcome> take_pairing_event(Ephemeral& queue, Live& channel, const Json& event,
                                          std::int64_t now);

// {running, events, url}: the relay's flag, the number of saved events and,
// while the quick tunnel has an address, the relay's public "wss://" address.
Json relay_status();
Json relay_status_of(bool running, std::size_t events, const Json& tunnel);

// Starts the saver (every 5 seconds) as a task of its own; once per process.
void start_saver();

// The desktop command `relay_status`.
void register_commands(lib::Table& table);

}  // namespace relay
