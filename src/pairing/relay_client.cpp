/*
 * Holds a websocket connection to one relay and reconnects after a growing back-off until the
 * command sender closes. Sender puts commands into a mutex-guarded queue and wakes the client; run
 * alternates between attempt, which works one connection, and wait_out, which handles commands
 * while there is none. During a connection a separate reader coroutine passes matching events to
 * the hooks while attempt does the writing. Both share State on one strand, so only the queue's
 * channel needs a lock. The room list and events published during a back-off carry over to the
 * next connection.
 */
#include "pairing/relay_client.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/json.h"
#include "common/json_in.h"
#include "wallet/nostrpub.h"

namespace pairing::net {

namespace detail {

// The mutex guards the other four fields, since a sender may run on another thread than the
// client's strand. The wake function is empty until run installs it and again once run ends;
// commands queued before that simply wait for the first take.
struct Channel {
  std::mutex mutex;
  std::deque<Cmd> queue;
  bool closed = false;  // the sender is gone
  bool ended = false;   // the client is gone
  std::function<void()> wake;
};

}  // namespace detail

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<asio::ssl::stream<tcp::socket>>;

// The wall clock serves only the time filter of the subscription. Deadlines use the steady Clock,
// so setting the system time neither shortens nor stretches them.
std::int64_t wall_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// One connection: the stream with a watchdog that ends every pending step of
// it at a deadline. Everything of a connection runs on the client's strand.
template <class Ws>
struct Link : std::enable_shared_from_this<Link<Ws>> {
  explicit Link(const asio::any_io_executor& ex) requires std::is_same_v<Ws, PlainWs>
      : resolver(ex), watchdog(ex), ws(ex) {}
  Link(const asio::any_io_executor& ex, std::shared_ptr<asio::ssl::context> ctx) requires std::is_same_v<Ws, TlsWs>
      : tls(std::move(ctx)), resolver(ex), watchdog(ex), ws(ex, *tls) {}

  // Must stay declared before ws: members are built in this order and destroyed in reverse, and
  // the TLS stream is built from this context. Null for a plain link.
  std::shared_ptr<asio::ssl::context> tls;
  tcp::resolver resolver;
  asio::steady_timer watchdog;
  Ws ws;
  bool expired = false;
  bool broken = false;  // the reader saw an error or the end
  std::uint64_t generation = 0;

  // Cancelling a timer cannot recall a handler already queued as successful, so each handler
  // compares the generation it was armed with: armed as 1 and disarmed to 2, a late handler does
  // nothing. Its shared pointer keeps the link alive until it has run.
  void arm(Clock::time_point deadline) {
    ++generation;
    expired = false;
    watchdog.expires_at(deadline);
    watchdog.async_wait([self = this->shared_from_this(), g = generation](error_code ec) {
      if (ec || g != self->generation) return;
      self->expired = true;
      self->drop();
    });
  }

  void disarm() {
    ++generation;
    watchdog.cancel();
  }

  // Closing the TCP socket makes pending connects, handshakes, reads and writes complete with an
  // error, which hands control back to the coroutines waiting on them. A name lookup does not use
  // that socket and is cancelled separately.
  void drop() {
    resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }
};

// What a client keeps between its connections.
struct State {
  explicit State(const asio::any_io_executor& ex) : wake(ex) {}
  std::shared_ptr<detail::Channel> channel;
  ClientHooks hooks;
  ClientTiming timing;
  std::vector<std::string> rooms;
  std::deque<Json> outbox;
  asio::steady_timer wake;  // cancelled to wake the client
};

enum class Next { Take, Closed, Nothing };

struct Taken {
  Next next = Next::Nothing;
  Cmd cmd;
};

// The queue is emptied before the close is reported: after one send and a close, the first call
// returns Take and the second Closed.
Taken take(detail::Channel& ch) {
  std::lock_guard lock(ch.mutex);
  if (!ch.queue.empty()) {
    Taken t{Next::Take, std::move(ch.queue.front())};
    ch.queue.pop_front();
    return t;
  }
  return {ch.closed ? Next::Closed : Next::Nothing, {}};
}

bool closed(detail::Channel& ch) {
  std::lock_guard lock(ch.mutex);
  return ch.closed;
}

// Sleeps until the deadline or a wake-up. Callers look at the channel first,
// within the same step on the strand, so no wake-up is lost in between.
rt::Task<void> doze(State& st, Clock::time_point deadline) {
  st.wake.expires_at(deadline);
  error_code ignored;
  co_await st.wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The oldest events go first when the outbox is full: with room for 3, keeping events 1 to 4
// leaves 2, 3 and 4.
void keep(State& st, Json event) {
  st.outbox.push_back(std::move(event));
  while (st.outbox.size() > kOutboxMax)
    st.outbox.pop_front();
}

// The back-off: commands are handled until the wake time. False when the
// channel closed meanwhile.
rt::Task<bool> wait_out(State& st, Clock::time_point until) {
  // Every wake-up rechecks queue and time, because the timer is cancelled not only by new commands
  // but also by the reader of a link just dropped, whose pending read fails after attempt has
  // returned.
  for (;;) {
    Taken t = take(*st.channel);
    if (t.next == Next::Closed) co_return false;
    if (t.next == Next::Take) {
      if (t.cmd.kind == Cmd::Kind::Rooms) {
        st.rooms = std::move(t.cmd.rooms);
      } else {
        keep(st, std::move(t.cmd.event));
      }
      continue;
    }
    if (Clock::now() >= until) co_return true;
    co_await doze(st, until);
  }
}

template <class Ws>
rt::Task<bool> open(std::shared_ptr<Link<Ws>> link, const nostrpub::RelayUrl& u, const ClientTiming& timing) {
  // A message above this limit fails the read and so ends the connection; one within it but above
  // kLargestMessage is merely skipped by the reader.
  link->ws.read_message_max(kLargestSkipped);
  // One deadline covers lookup, connect, TLS and websocket handshake together. With a limit of 10
  // s, a lookup of 6 s leaves 4 s for the rest.
  link->arm(Clock::now() + timing.connect);
  error_code ec;
  auto results =
      co_await link->resolver.async_resolve(u.host, u.port, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec)
    co_await asio::async_connect(beast::get_lowest_layer(link->ws), results,
                                 asio::redirect_error(asio::use_awaitable, ec));
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    if (!ec) {
      if (!nostrpub::expect_relay_host(link->ws.next_layer().native_handle(), u.host)) {
        link->disarm();
        link->drop();
        co_return false;
      }
      co_await link->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  if (!ec) {
    // From here the stream watches for silence itself: it pings a quiet relay, and if nothing
    // arrives within the idle timeout the reader's pending read fails.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = timing.connect;
    limits.idle_timeout = timing.idle;
    limits.keep_alive_pings = true;
    link->ws.set_option(limits);
    co_await link->ws.async_handshake(u.host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
  }
  // The last step may have succeeded just as the deadline passed. The watchdog has then already
  // closed the socket, so the flag counts even without an error.
  const bool late = link->expired;
  link->disarm();
  if (late || ec) {
    link->drop();
    co_return false;
  }
  link->ws.text(true);
  co_return true;
}

// One frame out within the write limit; a relay that stops reading would
// otherwise hold the client for good.
template <class Ws>
rt::Task<bool> write(std::shared_ptr<Link<Ws>> link, const std::string& text, const ClientTiming& timing) {
  if (link->broken) co_return false;
  link->arm(Clock::now() + timing.write);
  error_code ec;
  // The buffer only points at the caller's text. Callers pass temporaries and await in the same
  // expression, which keeps them alive until the write ends.
  co_await link->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  const bool late = link->expired;
  link->disarm();
  if (late || ec) {
    link->broken = true;
    link->drop();
    co_return false;
  }
  co_return true;
}

// Reads messages piece by piece, so that a long one is skipped without being
// kept; ends at the first error and says so.
template <class Ws>
rt::Task<void> reader(std::shared_ptr<Link<Ws>> link, std::shared_ptr<State> st) {
  std::array<char, 16'384> chunk{};
  std::string message;
  bool skipping = false;
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await link->ws.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The flag is set before the wake-up, so attempt, resuming from its sleep, sees it at the
      // top of its loop.
      link->broken = true;
      st->wake.cancel();
      co_return;
    }
    if (!skipping) {
      if (message.size() + n > kLargestMessage) {
        skipping = true;
        message.clear();
      } else {
        message.append(chunk.data(), n);
      }
    }
    if (!link->ws.is_message_done()) continue;
    // The room list is read afresh for each message, so an event still on its way for a room given
    // up meanwhile is dropped. Binary messages are ignored.
    if (!skipping && link->ws.got_text()) {
      if (auto event = read_relay_text(message, st->rooms); event && st->hooks.on_event)
        st->hooks.on_event(std::move(*event));
    }
    message.clear();
    skipping = false;
  }
}

// Short covers a failed opening as well as a connection that lasted less than timing.settled; the
// difference decides whether run backs off.
enum class Ended { Closed, Short, Settled };

template <class Ws>
rt::Task<Ended> attempt(std::shared_ptr<Link<Ws>> link, const nostrpub::RelayUrl& u, std::shared_ptr<State> st) {
  const ClientTiming& timing = st->timing;
  if (!co_await open(link, u, timing)) co_return Ended::Short;
  const auto opened = Clock::now();
  if (st->hooks.on_connected) st->hooks.on_connected();
  // Every return after on_connected goes through here or the close branch below, so on_dropped
  // follows it once. A failed opening calls neither hook.
  auto ended = [&] {
    link->drop();
    if (st->hooks.on_dropped) st->hooks.on_dropped();
    return Clock::now() - opened >= timing.settled ? Ended::Settled : Ended::Short;
  };
  asio::co_spawn(link->ws.get_executor(), reader(link, st), asio::detached);

  if (!st->rooms.empty() && !co_await write(link, req_for(st->rooms, wall_ms()), timing)) co_return ended();
  while (!st->outbox.empty()) {
    Json event = std::move(st->outbox.front());
    st->outbox.pop_front();
    co_await write(link, event_text(event), timing);
  }

  for (;;) {
    // Results of the writes below can be ignored, since a failed write sets this flag and the next
    // round leaves.
    if (link->broken) co_return ended();
    Taken t = take(*st->channel);
    if (t.next == Next::Nothing) {
      // No time limit is needed: a sender's wake-up or the reader's end cancels the timer.
      co_await doze(*st, Clock::time_point::max());
      continue;
    }
    if (t.next == Next::Closed) {
      // The closing handshake needs the relay's answer; the deadline keeps a silent relay from
      // holding up the end.
      link->arm(Clock::now() + timing.connect);
      error_code ignored;
      co_await link->ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ignored));
      link->disarm();
      link->drop();
      if (st->hooks.on_dropped) st->hooks.on_dropped();
      co_return Ended::Closed;
    }
    if (t.cmd.kind == Cmd::Kind::Rooms) {
      if (t.cmd.rooms == st->rooms) continue;
      // Replaced before the CLOSE is written, so the reader already filters by the new list during
      // that write.
      st->rooms = std::move(t.cmd.rooms);
      co_await write(link, close_text(), timing);
      if (!st->rooms.empty()) co_await write(link, req_for(st->rooms, wall_ms()), timing);
    } else {
      co_await write(link, event_text(t.cmd.event), timing);
    }
  }
}

rt::Task<void> run(std::string url, Receiver commands, ClientHooks hooks, ClientTiming timing) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<State>(ex);
  st->channel = commands.channel();
  st->hooks = std::move(hooks);
  st->timing = timing;
  {
    std::lock_guard lock(st->channel->mutex);
    std::weak_ptr<State> weak = st;
    // Called from the sender's thread, so it posts to the strand, where the timer may be touched.
    // The weak pointer avoids a cycle, as State owns the channel and the channel owns this
    // function.
    st->channel->wake = [ex, weak] {
      asio::post(ex, [weak] {
        if (auto s = weak.lock()) s->wake.cancel();
      });
    };
  }
  const auto u = nostrpub::parse_relay_url(url);
  auto backoff = timing.backoff_first;
  for (;;) {
    if (closed(*st->channel)) break;
    Ended ended = Ended::Short;
    // An unusable address, like a missing TLS context, counts as a short attempt: the client keeps
    // backing off and taking commands until the sender closes.
    if (!u) {
      ended = Ended::Short;
    } else if (u->tls) {
      auto ctx = nostrpub::relay_tls_context();
      if (ctx) ended = co_await attempt(std::make_shared<Link<TlsWs>>(ex, *ctx), *u, st);
    } else {
      ended = co_await attempt(std::make_shared<Link<PlainWs>>(ex), *u, st);
    }
    if (ended == Ended::Closed) break;
    if (ended == Ended::Settled) {
      backoff = timing.backoff_first;
      continue;
    }
    const auto until = Clock::now() + backoff;
    // The wait uses the value before doubling: a first back-off of 1 s and a maximum of 10 s give
    // 1, 2, 4, 8, 10, 10 s.
    backoff = std::min(backoff * 2, timing.backoff_max);
    if (!co_await wait_out(*st, until)) break;
  }
  std::lock_guard lock(st->channel->mutex);
  // From now on send returns false instead of queueing commands nobody would take.
  st->channel->ended = true;
  st->channel->wake = nullptr;
  st->channel->queue.clear();
}

}  // namespace

Cmd Cmd::set_rooms(std::vector<std::string> rooms) {
  Cmd c;
  c.kind = Kind::Rooms;
  c.rooms = std::move(rooms);
  return c;
}

Cmd Cmd::publish(Json event) {
  Cmd c;
  c.kind = Kind::Publish;
  c.event = std::move(event);
  return c;
}

Sender::Sender(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

// The channel held so far is closed first, which tells its client to end.
Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Sender::~Sender() {
  close();
}

void Sender::close() {
  if (!channel_) return;
  // Copied under the lock but called after it is released, so the callback never runs with the
  // mutex held.
  std::function<void()> wake;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
    wake = channel_->wake;
  }
  if (wake) wake();
  channel_.reset();
}

// True means queued, not delivered to the relay.
bool Sender::send(Cmd cmd) const {
  if (!channel_) return false;
  std::function<void()> wake;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed || channel_->ended) return false;
    channel_->queue.push_back(std::move(cmd));
    wake = channel_->wake;
  }
  if (wake) wake();
  return true;
}

std::pair<Sender, Receiver> make_channel() {
  auto ch = std::make_shared<detail::Channel>();
  return {Sender(ch), Receiver(ch)};
}

// At 1,700,000,000,999 ms the seconds are 1,700,000,000 and the filter starts at 1,699,913,600,
// one day earlier.
std::string req_for(const std::vector<std::string>& rooms, std::int64_t now_ms) {
  // Floor division: a clock before 1970 reads 0 and asks from -86 400.
  const std::int64_t seconds = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
  Json filter = Json::object();
  filter["kinds"] = Json::array({42});
  filter["#e"] = rooms;
  filter["since"] = seconds - kWindowSeconds;
  filter["limit"] = kSubscriptionLimit;
  return Json::array({"REQ", kSubscription, std::move(filter)}).dump();
}

std::string close_text() {
  return Json::array({"CLOSE", kSubscription}).dump();
}

std::string event_text(const Json& event) {
  // Invalid UTF-8 in an event is replaced; the default handler would throw out of the client's
  // coroutine.
  return Json::array({"EVENT", event}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read_relay_text(std::string_view text, const std::vector<std::string>& rooms) {
  if (text.size() > kLargestMessage) return std::nullopt;
  Json message = json_in::read(text);
  if (message.is_discarded() || !message.is_array() || message.size() < 3) return std::nullopt;
  if (!message[0].is_string() || message[0].get_ref<const std::string&>() != "EVENT") return std::nullopt;
  if (!message[1].is_string() || message[1].get_ref<const std::string&>() != kSubscription) return std::nullopt;
  Json& event = message[2];
  if (!event.is_object()) return std::nullopt;
  std::string_view room;
  if (auto tags = event.find("tags"); tags != event.end() && tags->is_array() && !tags->empty()) {
    const Json& first = (*tags)[0];
    if (first.is_array() && first.size() >= 2 && first[1].is_string()) room = first[1].get_ref<const std::string&>();
  }
  if (std::find(rooms.begin(), rooms.end(), room) == rooms.end()) return std::nullopt;
  // The room is a view into this event, so the lookup has to come before the move.
  return std::move(event);
}

// The strand keeps the client's coroutines, timers and hooks from running at the same time, even
// if several threads serve the io context. A hook that blocks therefore stalls reading and
// writing.
rt::Task<void> client(std::string url, Receiver commands, ClientHooks hooks, ClientTiming timing) {
  co_await asio::co_spawn(asio::make_strand(rt::io()),
                          run(std::move(url), std::move(commands), std::move(hooks), timing), asio::use_awaitable);
}

}  // namespace pairing::net
