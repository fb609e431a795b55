#include "server/relay_socket.h"

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "server/relay_session.h"
#include "server/server_files.h"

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

std::mutex g_timing_mutex;
SocketTiming g_timing;

SocketTiming timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

Clock::time_point now_of(const SocketTiming& t) {
  return t.now ? t.now() : Clock::now();
}

struct Conn;

// Set from the live channel's sender thread; the connection's writer reads
// it on its strand. Shared so that a wake arriving after the connection is
// gone finds live memory.
struct Wake {
  explicit Wake(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::atomic<bool> pending{false};
  std::weak_ptr<Conn> conn;
};

struct Conn {
  Conn(beast::tcp_stream stream, const Strand& strand)
      : ws(std::move(stream)), writer_wake(strand), reader_wake(strand), done_wake(strand) {}

  void push(std::string frame) {
    queued_bytes += frame.size();
    out.push_back(std::move(frame));
  }

  Ws ws;
  std::unique_ptr<Session> session;
  std::deque<std::string> out;
  std::size_t queued_bytes = 0;
  // Timers used as wake-ups: cancel() ends a wait; the flags below say why.
  asio::steady_timer writer_wake;
  asio::steady_timer reader_wake;
  asio::steady_timer done_wake;
  bool reader_done = false;
  bool writer_done = false;
};

void wake(asio::steady_timer& timer) {
  timer.cancel();
}

rt::Task<void> sleep_on(asio::steady_timer& timer, std::chrono::milliseconds most) {
  timer.expires_after(most);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

rt::Task<void> read_loop(std::shared_ptr<Conn> c, SocketTiming t) {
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

rt::Task<void> write_loop(std::shared_ptr<Conn> c, std::shared_ptr<Wake> live, SocketTiming t) {
  while (!c->reader_done) {
    if (live->pending.exchange(false)) {
      for (auto& f : c->session->on_live())
        c->push(std::move(f));
      if (c->queued_bytes > kMaxQueuedBytes) {
        error_code ec;
        beast::get_lowest_layer(c->ws).socket().close(ec);
        break;
      }
    }
    if (!c->out.empty()) {
      error_code ec;
      co_await c->ws.async_write(asio::buffer(c->out.front()), asio::redirect_error(asio::use_awaitable, ec));
      // A failed send is dropped; a broken connection ends through its reader.
      c->queued_bytes -= c->out.front().size();
      c->out.pop_front();
      wake(c->reader_wake);
      continue;
    }
    if (c->session->idle_expired(now_of(t))) {
      error_code ec;
      co_await c->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) beast::get_lowest_layer(c->ws).socket().close(ec);
      break;
    }
    co_await sleep_on(c->writer_wake, t.idle_check);
  }
  c->writer_done = true;
  wake(c->reader_wake);
  wake(c->done_wake);
}

rt::Task<void> run(std::shared_ptr<Conn> c, Strand strand, http::request<http::string_body> upgrade,
                   server::Peer peer) {
  const SocketTiming t = timing();
  // The websocket layer keeps its own handshake and close time-outs; the
  // stream's deadline from reading the request must not cut them short.
  beast::get_lowest_layer(c->ws).expires_never();
  c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  c->ws.read_message_max(kMaxMessageBytes);
  error_code ec;
  co_await c->ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  c->ws.text(true);

  c->session = Session::admit(peer.ip, now_of(t));
  if (!c->session) {
    const std::string refusal = too_many_connections();
    co_await c->ws.async_write(asio::buffer(refusal), asio::redirect_error(asio::use_awaitable, ec));
    co_await c->ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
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
      if (auto conn = live->conn.lock()) wake(conn->writer_wake);
    });
  });

  asio::co_spawn(strand, write_loop(c, live, t), [c](std::exception_ptr) {
    c->writer_done = true;
    wake(c->reader_wake);
    wake(c->done_wake);
  });
  co_await read_loop(c, t);
  while (!c->writer_done)
    co_await sleep_on(c->done_wake, std::chrono::hours(1));
  c->ws.control_callback();
  // The place and the live receiver go back now, not whenever the last
  // handler lets go of the connection.
  c->session.reset();
}

}  // namespace
}  // namespace socket_parts

using namespace socket_parts;

void set_socket_timing(SocketTiming t) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = std::move(t);
}

rt::Task<void> serve_socket(boost::beast::tcp_stream stream,
                            boost::beast::http::request<boost::beast::http::string_body> upgrade, server::Peer peer) {
  Strand strand = asio::make_strand(stream.get_executor());
  auto c = std::make_shared<Conn>(std::move(stream), strand);
  co_await asio::co_spawn(strand, run(c, strand, std::move(upgrade), std::move(peer)), asio::use_awaitable);
}

}  // namespace relay
