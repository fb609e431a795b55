// One outside Nostr relay as pairing uses it: a task that keeps a WebSocket
// open to the relay, subscribes to the desk's rooms, hands what the relay
// delivers for them to the desk, and publishes the desk's events there.
//
// The client is driven only through its command channel. Senders never wait;
// the channel closes when its last sender goes, and the client then ends with
// a close frame. A relay is outside input and may be hostile: a message is
// read only up to a size, a relay that stops answering is dropped by the
// keep-alive, a write that the relay does not take is given up, and a relay
// that accepts and then drops at once waits out the back-off like one that
// cannot be reached.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace pairing::net {

// One subscription id for every room on every relay.
inline constexpr std::string_view kSubscription = "zo6";
// The largest text message from a relay that is read; longer ones are skipped unread.
inline constexpr std::size_t kLargestMessage = 65'536;
// Past this a message ends the connection instead of being skipped.
inline constexpr std::size_t kLargestSkipped = 1'048'576;
// Events waiting for a connection; the oldest goes first.
inline constexpr std::size_t kOutboxMax = 100;
// How far back a subscription asks, and for how many events.
inline constexpr std::int64_t kWindowSeconds = 86'400;
inline constexpr int kSubscriptionLimit = 200;

// A message to a relay client.
struct Cmd {
  enum class Kind { Rooms, Publish };
  Kind kind = Kind::Rooms;
  std::vector<std::string> rooms;  // Rooms: the whole new list
  Json event;                      // Publish: one event object

  static Cmd set_rooms(std::vector<std::string> rooms);
  static Cmd publish(Json event);
};

// The waits of a client. Tests shorten them; the program keeps these.
struct ClientTiming {
  // Resolving, TCP, TLS and the WebSocket upgrade together.
  std::chrono::milliseconds connect{8'000};
  std::chrono::milliseconds backoff_first{2'000};
  std::chrono::milliseconds backoff_max{120'000};
  // With nothing received for half of it a ping goes out; with nothing for
  // all of it the connection is dropped.
  std::chrono::milliseconds idle{60'000};
  // One frame out; a relay that stops reading is dropped after it.
  std::chrono::milliseconds write{10'000};
  // A connection that ends sooner than this counts as a failed connect for
  // the back-off; one that lived longer reconnects at once.
  std::chrono::milliseconds settled{10'000};
};

namespace detail {
struct Channel;
}

// The sending end of a client's command channel. Moving it keeps the channel
// open; destroying the last one closes it.
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Channel> channel);
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender();

  // Queues the command; false when the client has already ended.
  bool send(Cmd cmd) const;

 private:
  void close();
  std::shared_ptr<detail::Channel> channel_;
};

// The receiving end, given to the client task.
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  const std::shared_ptr<detail::Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<detail::Channel> channel_;
};

// A new unbounded command channel.
std::pair<Sender, Receiver> make_channel();

// The subscribe message for the rooms in their order, asking from
// floor(now_ms / 1000) - 86 400 with the limit 200.
std::string req_for(const std::vector<std::string>& rooms, std::int64_t now_ms);
// ["CLOSE","zo6"]
std::string close_text();
// ["EVENT",event]
std::string event_text(const Json& event);

// The event a relay's text message carries for this client: the message is
// at most kLargestMessage bytes of JSON, an array of at least three elements
// starting "EVENT", "zo6", then an event object whose room (the second
// element of its first tag when that is text) is one of `rooms`. None for
// everything else. Never throws.
std::optional<Json> read_relay_text(std::string_view text, const std::vector<std::string>& rooms);

// What a client tells its owner while it runs (tests watch these).
struct ClientHooks {
  // An event for one of the client's rooms; called on the client's strand.
  std::function<void(Json event)> on_event;
  // Each connection made, and each that ended.
  std::function<void()> on_connected;
  std::function<void()> on_dropped;
};

// The client task: runs until its channel closes. Connects to `url` ("wss://"
// with TLS), subscribes to its rooms, sends what is published and hands on
// the events of its rooms; reconnects with the back-off after a failure.
rt::Task<void> client(std::string url, Receiver commands, ClientHooks hooks, ClientTiming timing = {});

}  // namespace pairing::net
