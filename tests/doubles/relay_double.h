// A Nostr relay as a small WebSocket server on a free loopback port, plain
// (ws://) or with TLS under a certificate authority made for the test (wss://).
// Each test scripts how it answers: events accepted, refused with or without a
// message, an "OK" for another id, silence, a close frame or an abrupt drop,
// frames sent first (notices, other subscriptions), a stalled handshake; and
// for requests, the stored events that match the filter (kinds, authors,
// since, until, any "#x" tag) followed by "EOSE", with "EOSE" left out,
// "CLOSED" instead, a flood of events, or a forged copy before each event; or
// a peer that stops reading once connected. Every text frame it receives is
// recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "doubles/loopback_server.h"
#include "doubles/test_ca.h"

namespace doubles {

using RelayJson = nlohmann::ordered_json;

// What the relay does with ["EVENT", event].
enum class OnEvent {
  Accept,      // ["OK", id, true, ""] and the event is stored
  Refuse,      // ["OK", id, false, refusal]
  RefuseBare,  // ["OK", id, false]
  OkTwoItems,  // ["OK", id]
  OkOtherId,   // ["OK", <another id>, true, ""]
  Silent,      // nothing; the connection stays open
  CloseFrame,  // a WebSocket close frame, then the connection ends
  Drop,        // the connection ends without a close frame
};

// What the relay does with ["REQ", sub, filter].
enum class OnReq {
  Answer,  // matching stored events, newest first up to the limit, then "EOSE"
  NoEose,  // the same events and then nothing
  Closed,  // ["CLOSED", sub, "closed by test"] after the events
  Drop,    // the events, then the connection ends without a close frame
};

// A copy of each matching event sent just before it, newer by a second and
// with other content: the id left as it was (so it no longer matches), or the
// id made right again and the signature left as it was.
enum class Forge { None, BadId, BadSig };

struct RelayScript {
  OnEvent on_event = OnEvent::Accept;
  std::string refusal = "blocked: test";
  OnReq on_req = OnReq::Answer;
  // Sent as text frames before any answer: notices, other subscriptions, junk.
  std::vector<std::string> before_answer;
  // For each request, this many made-up events (kind 1, distinct ids) before the stored ones.
  std::size_t flood = 0;
  // Held before the WebSocket upgrade is answered.
  std::chrono::milliseconds handshake_delay{0};
  Forge forge = Forge::None;
  // Events of one second in the order they came, newest first, instead of
  // oldest first: what a wrap's later flood of the same second shows first.
  bool ties_newest_first = false;
  // After the upgrade nothing more is read, with a receive buffer so small
  // that a message of some megabytes fills it and the client's own.
  bool never_read = false;
};

// The forged copy that Forge sends before `event`.
RelayJson forged(const RelayJson& event, Forge how);

class RelayDouble : public LoopbackServer {
 public:
  explicit RelayDouble(bool tls = false);
  ~RelayDouble() override;

  // "ws://127.0.0.1:<port>/api/relay" or "wss://127.0.0.1:<port>/" ("localhost" when asked).
  std::string url(bool by_name = false) const;
  // The authority's certificate for SABLEWICK_EXTRA_CA (TLS doubles only).
  const std::filesystem::path& ca_file() const { return ca_file_; }

  void script(RelayScript s);
  // Kept as if a client had published it.
  void store(RelayJson event);

  std::vector<RelayJson> stored() const;
  // Every text frame received, in arrival order, over all connections.
  std::vector<std::string> received() const;
  // TCP connections accepted so far.
  std::size_t connections() const;
  // Connections still open now.
  std::size_t open_connections() const;
  // WebSocket pings received (answered by the transport while it reads).
  std::size_t pings() const;

 private:
  void serve(int fd) override;
  template <class Ws>
  void session(Ws& ws, int fd);

  bool tls_;
  std::unique_ptr<TestCa> ca_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;

  mutable std::mutex mutex_;
  RelayScript script_;
  std::vector<RelayJson> events_;
  std::vector<std::string> received_;
  std::size_t connections_ = 0;
  std::size_t open_ = 0;
  std::size_t pings_ = 0;
};

}  // namespace doubles
