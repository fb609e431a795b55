#include "server/relay_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "server/gates.h"
#include "server/relay_session.h"
#include "wallet/server_files.h"

namespace relay {

namespace socket_parts {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;
using Ws = websocket::stream<beast::tcp_stream>;
using Strand = asio::strand<asio::any_io_executor>;

// The WebSocket layer's usual ceiling for one message; past it the
// connection ends. Text past kMaxFrameBytes is skipped long before that.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
// What is read at a time once a message is known to be skipped.
constexpr std::size_t kSkipChunk = 65536;
// A client that does not read its answers stops being read: past this many
// unsent bytes the next frame waits until the queue drains, so its own
// requests cannot pile up answers in memory.
constexpr std::size_t kPauseReadingBytes = std::size_t{1} << 20;
// Live events come from other connections and cannot be paused that way; a
// connection whose unsent frames pass this bound after a live delivery is
// dropped, so one stalled reader costs bounded memory and holds up no one.
// A full REQ answer (500 events of at most 32 KiB) fits below it.
constexpr std::size_t kMaxQueuedBytes = std::size_t{24} << 20;

std::mutex g_setup_mutex;
SocketSetup& g_setup = *new SocketSetup;  // never destroyed: connections may outlive the statics

SocketSetup setup() {
  std::lock_guard lock(g_setup_mutex);
  return g_setup;
}

Clock::time_point now_of(const SocketSetup& t) {
  return t.now ? t.now() : Clock::now();
}

struct Conn {
  Conn(beast::tcp_stream stream, const Strand& strand)
      : ws(std::move(stream)), writer_wake(strand), reader_wake(strand), watch_wake(strand), done_wake(strand) {}

  void push(std::string frame) {
    queued_bytes += frame.size();
    out.push_back(std::move(frame));
  }

  Ws ws;
  std::unique_ptr<Session> session;
  // Frames waiting to be sent; a deque keeps the one being written in place
  // while others are added behind it.
  std::deque<std::string> out;
  std::size_t queued_bytes = 0;
  // Timers used as wake-ups: cancel() ends a wait; the flags below say why.
  asio::steady_timer writer_wake;
  asio::steady_timer reader_wake;
  asio::steady_timer watch_wake;
  asio::steady_timer done_wake;
  bool writing = false;
  std::uint64_t writes = 0;       // sends started so far
  std::uint64_t idle_write = 0;   // the send that was pending when the idle rule first fired
  bool close_idle = false;
  bool reader_done = false;
  bool writer_done = false;
};

void wake(asio::steady_timer& timer) {
  timer.cancel();
}

// Ends the connection at once: pending reads and writes fail, and the
// loops wind down through their usual exits.
void drop(Conn& c) {
  beast::get_lowest_layer(c.ws).close();
}

// Set from the live channel's sender thread and cleared on the strand.
// Shared so that a wake arriving after the connection is gone finds live
// memory.
struct Wake {
  explicit Wake(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::atomic<bool> pending{false};
  std::weak_ptr<Conn> conn;
};

// Queues the live events for the connection's subscriptions. It runs on the
// strand even while a send is stuck on a client that stopped reading, so such
// a client reaches the queue bound and is dropped instead of holding its
// place forever.
void deliver_live(Conn& c, Wake& live) {
  live.pending.store(false);
  if (!c.session || c.reader_done || c.writer_done) return;
  for (auto& f : c.session->on_live())
    c.push(std::move(f));
  if (c.queued_bytes > kMaxQueuedBytes) {
    drop(c);
    return;
  }
  wake(c.writer_wake);
}

rt::Task<void> sleep_on(asio::steady_timer& timer, std::chrono::milliseconds most) {
  timer.expires_after(most);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

rt::Task<void> read_loop(std::shared_ptr<Conn> c, SocketSetup t) {
  beast::flat_buffer buffer;
  bool skipping = false;
  for (;;) {
    while (c->queued_bytes > kPauseReadingBytes && !c->writer_done)
      co_await sleep_on(c->reader_wake, std::chrono::hours(1));
    if (c->writer_done) break;
    // Never more than one byte past the frame limit is kept: the rest of an
    // oversized text, and every binary payload, is read and dropped.
    const std::size_t limit = skipping ? kSkipChunk : kMaxFrameBytes + 1 - buffer.size();
    error_code ec;
    co_await c->ws.async_read_some(buffer, limit, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    const auto now = now_of(t);
    if (!c->ws.got_text()) {
      buffer.clear();
      if (c->ws.is_message_done()) c->session->on_other_frame(now);
      continue;
    }
    if (skipping) {
      buffer.clear();
    } else if (buffer.size() > kMaxFrameBytes) {
      skipping = true;
      buffer.clear();
    }
    if (!c->ws.is_message_done()) continue;
    std::vector<std::string> answers;
    if (skipping) {
      answers = c->session->oversized(now);
    } else {
      const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      answers = c->session->on_text(text, now, static_cast<std::int64_t>(server::now_unix()));
    }
    buffer.clear();
    skipping = false;
    for (auto& a : answers)
      c->push(std::move(a));
    if (!answers.empty()) wake(c->writer_wake);
  }
  c->reader_done = true;
  wake(c->writer_wake);
}

// Holds partial segments back while set, and sends what is held when
// cleared. A failure (a connection already dropped) changes nothing worth
// reporting: the frames then fail on their own.
void cork(Conn& c, bool on) {
  const int value = on ? 1 : 0;
  auto& socket = beast::get_lowest_layer(c.ws).socket();
  if (socket.is_open()) ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

rt::Task<void> write_loop(std::shared_ptr<Conn> c) {
  while (!c->reader_done) {
    if (!c->out.empty()) {
      // The frames queued now go out gathered into full segments: an answer
      // of many small frames costs a few packets and no wait for the peer's
      // acknowledgements. Frames queued meanwhile wait for the next round,
      // so the cork never stays on for long.
      std::size_t batch = c->out.size();
      const bool gather = batch > 1;
      if (gather) cork(*c, true);
      while (batch-- > 0 && !c->out.empty() && !c->reader_done) {
        error_code ec;
        c->writing = true;
        ++c->writes;
        co_await c->ws.async_write(asio::buffer(c->out.front()), asio::redirect_error(asio::use_awaitable, ec));
        c->writing = false;
        // A failed send is dropped; a broken connection ends through its reader.
        c->queued_bytes -= c->out.front().size();
        c->out.pop_front();
        wake(c->reader_wake);
      }
      if (gather) cork(*c, false);
      continue;
    }
    if (c->close_idle) {
      error_code ec;
      co_await c->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) drop(*c);
      break;
    }
    co_await sleep_on(c->writer_wake, std::chrono::hours(1));
  }
  c->writer_done = true;
  wake(c->reader_wake);
  wake(c->watch_wake);
  wake(c->done_wake);
}

// Asks the session's idle rule now and then. An idle client gets a close
// frame; one whose same send is still pending a whole check later has
// stopped reading as well, and is dropped. (A send that merely had not yet
// reported its end when the rule fired gets that check to do so.)
rt::Task<void> watch_idle(std::shared_ptr<Conn> c, SocketSetup t) {
  while (!c->reader_done && !c->writer_done) {
    co_await sleep_on(c->watch_wake, t.idle_check);
    if (!c->session || c->reader_done || c->writer_done) break;
    if (!c->session->idle_expired(now_of(t))) continue;
    if (c->writing) {
      if (c->idle_write != c->writes) {
        c->idle_write = c->writes;
        continue;
      }
      drop(*c);
    } else {
      c->close_idle = true;
      wake(c->writer_wake);
    }
    break;
  }
}

rt::Task<void> run(std::shared_ptr<Conn> c, Strand strand, http::request<http::string_body> upgrade,
                   Origin origin) {
  const SocketSetup t = setup();
  // The websocket layer keeps its own handshake and close time-outs; the
  // stream's deadline from reading the request must not cut them short.
  beast::get_lowest_layer(c->ws).expires_never();
  c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  c->ws.read_message_max(kMaxMessageBytes);
  // The place is taken before the handshake is answered: a client that saw
  // its connection open holds one, so the next client cannot slip in ahead of
  // it while this coroutine waits to run again.
  c->session = Session::admit(std::move(origin), now_of(t), t.shared);
  error_code ec;
  co_await c->ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    c->session.reset();
    co_return;
  }
  c->ws.text(true);

  if (!c->session) {
    const std::string refusal = too_many_connections();
    co_await c->ws.async_write(asio::buffer(refusal), asio::redirect_error(asio::use_awaitable, ec));
    const websocket::close_reason bare;  // no code, no reason
    co_await c->ws.async_close(bare, asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }

  Conn* raw = c.get();
  c->ws.control_callback([raw, t](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) raw->session->on_other_frame(now_of(t));
  });
  auto live = std::make_shared<Wake>(strand);
  live->conn = c;
  c->session->receiver().on_send([live] {
    if (live->pending.exchange(true)) return;
    asio::post(live->strand, [live] {
      if (auto conn = live->conn.lock()) deliver_live(*conn, *live);
    });
  });

  auto writing = write_loop(c);
  asio::co_spawn(strand, std::move(writing), [c](std::exception_ptr) {
    c->writer_done = true;
    wake(c->reader_wake);
    wake(c->watch_wake);
    wake(c->done_wake);
  });
  auto watching = watch_idle(c, t);
  asio::co_spawn(strand, std::move(watching), asio::detached);
  auto reading = read_loop(c, t);
  co_await std::move(reading);
  while (!c->writer_done)
    co_await sleep_on(c->done_wake, std::chrono::hours(1));
  wake(c->watch_wake);
  c->ws.control_callback();
  // The place and the live receiver go back now, not whenever the last
  // handler lets go of the connection.
  c->session.reset();
}

}  // namespace
}  // namespace socket_parts

using namespace socket_parts;

void set_socket_setup(SocketSetup t) {
  std::lock_guard lock(g_setup_mutex);
  g_setup = std::move(t);
}

Origin origin_of(const server::Request& upgrade) {
  const std::string ip = upgrade.peer ? upgrade.peer->ip : std::string();
  const bool outside = server::from_outside(upgrade);
  if (!outside || !server::peer_is_loopback(ip)) return Origin{ip, outside};
  // Only the tunnel reaches loopback from outside, and it sets this header
  // itself; a local process that forges it gains nothing it did not have.
  const auto visitor = server::first_header(upgrade.headers, "cf-connecting-ip");
  const bool named = visitor && !visitor->empty() && visitor->size() <= 64 && server::visible_text(*visitor);
  return Origin{"via-tunnel " + (named ? std::string(*visitor) : std::string()), true};
}

rt::Task<void> serve_socket(boost::beast::tcp_stream stream,
                            boost::beast::http::request<boost::beast::http::string_body> upgrade, Origin origin) {
  Strand strand = asio::make_strand(stream.get_executor());
  auto c = std::make_shared<Conn>(std::move(stream), strand);
  // GCC 12 destroys temporaries built inside a co_await expression twice:
  // the task is named first.
  auto task = run(c, strand, std::move(upgrade), std::move(origin));
  auto on_strand = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  co_await std::move(on_strand);
}

}  // namespace relay
