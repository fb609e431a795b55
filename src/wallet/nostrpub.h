// The program's one Nostr client: the publish gate, the relay targets, publishing and queries.
//
// Every publish and query goes to all targets at once inside the caller's task:
// the program's own relay on the phone server first, then the public relays.
// Each relay gets a connection of its own that ends with the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace boost::asio::ssl {
class context;
}
struct ssl_st;

namespace nostrpub {

// The refusal of the phone publish budget.
inline constexpr std::string_view kBudgetRefusal = "릴레이 중계 요청이 많습니다. 1분 뒤 다시 올려 주세요.";

// Whether an event may be sent anywhere: its shape, size, hex members, kind,
// time (at most 7 days old, at most 5 minutes ahead of this clock), content,
// tags, the rule of its kind, and finally its id and signature. The refusal is
// the sentence to show unchanged.
Result<void> validate_publish_event(const Json& event);

// The same check with `now` (Unix seconds) in place of the clock.
Result<void> validate_publish_event_at(const Json& event, std::uint64_t now);

// The kinds of the shop map's card and presence beat. The gate above refuses
// them: only the program's own map events, signed by its map key, may pass.
inline constexpr std::uint64_t kMapCardKind = 31402;
inline constexpr std::uint64_t kMapPresenceKind = 31403;

// The gate for the shop map's own events: the same checks, and the card and
// presence kinds admitted when the event's pubkey is exactly `map_pubkey`
// (they need a "d" tag, as products do). Every other event is judged as by
// validate_publish_event_at.
Result<void> validate_map_event_at(const Json& event, std::string_view map_pubkey, std::uint64_t now);

// The relays every publish and query goes to, in the order results are
// reported: "ws://127.0.0.1:<phone port>/api/relay", then the public relays.
// SABLEWICK_PHONE_PORT (default 8790) and SABLEWICK_NOSTR_RELAYS
// (comma-separated) move them, so tests can point everything at loopback.
std::vector<std::string> targets();

// The rate budget for events relayed on behalf of phones: at most 20 in any
// rolling 60 s, at most 4 of them by one author. No lock of its own; its holder
// keeps it under one mutex for each take.
class PublishBudget {
 public:
  // Admits and records one publication at `now` (Unix seconds) by `pubkey`, or
  // refuses with kBudgetRefusal and records nothing.
  Result<void> take(std::uint64_t now, const std::string& pubkey);

 private:
  std::deque<std::pair<std::uint64_t, std::string>> entries_;
};

// What one relay did with a message: nothing to say on success, or why not.
using Outcome = std::expected<void, std::string>;

// Checks the event, sends ["EVENT", event] to every target at once and answers
// {"ok": [relay...], "failed": [{"relay", "why"}...]} in target order when at
// least one relay accepted it; otherwise the gate's refusal or the sentence
// that no relay took it.
rt::Task<Result<Json>> nostr_publish(Json event);

// nostr_publish through the map's gate (validate_map_event_at with the clock).
rt::Task<Result<Json>> nostr_publish_map(Json event, std::string map_pubkey);

// Sends one message text (["EVENT", event]) to one relay and waits up to 6 s
// for its "OK" for that event's id. Connecting and writing the message have 6 s
// each as well, so a relay that stops reading costs its seconds and no more.
rt::Task<Outcome> send_one(std::string url, std::shared_ptr<const std::string> text);

// The largest message taken from a relay: one event of the size this client
// publishes (32 KB) with room for the relay's own escaping and the envelope.
// A larger message ends the connection.
inline constexpr std::size_t kRelayMessageMax = 65'536;

// The filters of a request text ["REQ", sub_id, filter...]: the filter objects
// in order, or an empty array when the text is not such a request.
Json request_filters(std::string_view request);

// What one text message from a relay means to a read.
enum class RelayMessage { Other, Event, End };

// ["EVENT", sub_id, event] is an Event, handed over in `event`, only when the
// event passes relay::verify and matches one of `filters` (ids, authors,
// kinds, "#" tag values, since, until; hexadecimal keys in either case): a
// relay may send anything, and what it sends is signed by its author or it is
// nothing. "EOSE" for `sub_id` is End; every other text, JSON or not, is
// Other and leaves `event` alone. Never throws.
RelayMessage read_relay_message(std::string_view text, std::string_view sub_id, const Json& filters,
                                Json& event);

// The request text ["REQ", sub_id, filter], or the sentence that it could not be built.
Result<std::string> request_text(std::string_view sub_id, const Json& filter);

// Sends one request text (["REQ", sub_id, filter]) to one relay and gathers the
// events it sends for `sub_id` that read_relay_message keeps, until "EOSE",
// 200 kept events, 400 frames of any kind, or 7 s. Answers why only when the
// request never reached the relay. Each step is bounded: 7 s to connect, 7 s
// for the request to go out (a relay that stops reading cannot hold it), 7 s
// for the answer.
rt::Task<Result<std::vector<Json>>> read_one(std::string url, std::shared_ptr<const std::string> request,
                                             std::string sub_id);

// Ends a read its caller no longer needs, from any thread: the read in
// progress drops its connection and answers at once, and reads started later
// answer without connecting. One read at a time uses it.
class ReadStop {
 public:
  void stop();
  bool stopped() const;
  // For the reader: `drop` runs when stop() does, or at once when it already
  // has; an empty function forgets the previous one.
  void on_stop(std::function<void()> drop);

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::function<void()> drop_;
};

// One page of a paged read.
struct Page {
  std::vector<Json> events;  // the events read_relay_message keeps, in arrival order
  std::size_t sent = 0;      // "EVENT" messages for the subscription, kept or not
  bool ended = false;        // the relay said "EOSE" for the subscription
  // The oldest and newest "created_at" of the events sent for the
  // subscription, kept or not, that lie within the request's "since" and
  // "until": a page of forgeries still tells how far the relay's answer
  // reached, so the next page can go on below it.
  std::optional<std::int64_t> oldest;
  std::optional<std::int64_t> newest;
};

// Like read_one, for pages of a paged read: gathers until "EOSE", "CLOSED",
// more than 800 "EVENT" messages, 1600 frames of any kind, or 10 s after the
// request went out, and tells whether the relay said "EOSE". A page that
// counts sent events separately from kept ones lets a caller tell a full page
// from a short one even when forged events were dropped from it.
rt::Task<Result<Page>> read_one_eose(std::string url, std::shared_ptr<const std::string> request,
                                     std::string sub_id, std::shared_ptr<ReadStop> stop = nullptr);

// Checked events of `kinds` (30402 when empty) by up to 10 `authors` or
// mentioning up to 3 `p_keys`, from every relay, once each by id, newest
// first: {"events": [...]}.
rt::Task<Result<Json>> nostr_query(std::vector<std::int64_t> kinds, std::vector<std::string> authors,
                                   std::vector<std::string> p_keys);

// The newest checked event of `kinds` by each of up to 50 `authors` across every relay
// (`limit`, held to 1..200, bounds what each relay sends). Empty when nothing
// usable was asked or found; fails only when the request cannot be built.
rt::Task<Result<std::vector<Json>>> nostr_query_authors(std::vector<std::int64_t> kinds,
                                                        std::vector<std::string> authors, std::int64_t limit);

// A relay address taken apart, for other clients of the same relays.
struct RelayUrl {
  bool tls = false;     // wss://
  std::string host;     // without brackets
  std::string port;     // the scheme's default when none is written
  std::string host_header;
  std::string target;   // the path and query, "/" when none
};

// A ws:// or wss:// address with a host, an optional port 1..65535 and no
// user part; none otherwise.
std::optional<RelayUrl> parse_relay_url(std::string_view url);

// The TLS client context every relay connection of the program uses: the
// built-in roots and the extra authority of SABLEWICK_EXTRA_CA, peers
// verified. Shared, and made again when that setting changes.
Result<std::shared_ptr<boost::asio::ssl::context>> relay_tls_context();

// Sets up a client TLS connection to check the relay's certificate for
// `host` (an address literal against its IP entries, a name against its DNS
// entries) and to name it in SNI; false when OpenSSL refuses.
bool expect_relay_host(ssl_st* ssl, const std::string& host);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace nostrpub
