// The HTTP side of the phone server on Boost.Beast. Each connection reads one
// request head at a time, lets the router judge the head before any body is
// read, reads at most the body the router allows, and answers; a connection
// that misbehaves is closed without touching the others.
#include "server/phone_serve.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "server/gates.h"
#include "server/relay_socket.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::chrono::seconds seconds_setting(const char* name, std::chrono::seconds fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  const std::string_view text(raw);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0) return fallback;
  return std::chrono::seconds(value);
}

}  // namespace

ServeLimits ServeLimits::from_settings() {
  ServeLimits limits;
  limits.head = seconds_setting("SABLEWICK_PHONE_HEAD_SECONDS", limits.head);
  limits.body = seconds_setting("SABLEWICK_PHONE_BODY_SECONDS", limits.body);
  return limits;
}

namespace serve_parts {
namespace {

using Parser = http::request_parser<http::string_body>;
using Answer = http::response<http::string_body>;

// What is left unread of a refused body is drained, up to this much, so the
// refusal reaches the client instead of being lost to a reset.
constexpr std::size_t kDrainMax = 262'144;

Peer peer_of(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  std::string ip = address.to_string();
  if (const auto zone = ip.find('%'); zone != std::string::npos) ip.resize(zone);
  return Peer{std::move(ip), endpoint.port()};
}

Request request_of(const http::request<http::string_body>& message, const Peer& peer) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message)
    request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  request.peer = peer;
  return request;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

// One pass over the text: find_first_of with a set searches the set anew for
// every character, which showed in the cost of every answer.
bool header_safe(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool status_has_no_body(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

// The router's answer as an HTTP message. The length is always ours: a HEAD
// answer carries the length the GET body has (or the one the route declared
// when it left the body out itself) and no body.
Answer answer_of(Response response, bool head, unsigned version, bool keep_alive) {
  Answer out;
  out.version(version);
  out.result(response.status);
  std::optional<std::string> declared_length;
  for (auto& header : response.headers) {
    if (equal_nocase(header.name, "content-length")) {
      declared_length = header.value;
      continue;
    }
    if (equal_nocase(header.name, "transfer-encoding") || equal_nocase(header.name, "connection")) continue;
    // A value can carry outside text (a proxied content type); a line break
    // in it would start a header or an answer of the sender's choosing.
    if (!header_safe(header.name) || !header_safe(header.value)) continue;
    out.insert(header.name, header.value);
  }
  if (status_has_no_body(response.status)) {
    response.body.clear();
  } else if (head) {
    if (!response.body.empty() || !declared_length) {
      out.content_length(response.body.size());
    } else {
      out.set(http::field::content_length, *declared_length);
    }
    response.body.clear();
  } else {
    out.content_length(response.body.size());
  }
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  return out;
}

// The serve task's own refusals, in the router's plain-text form.
Response too_large() {
  return text_response(413, "Request body too large");
}
Response bad_request() {
  return text_response(400, "Bad request");
}
Response head_too_large() {
  return text_response(431, "Request header fields too large");
}
Response outside_share_full() {
  return text_response(503, "Service unavailable");
}

// The time limits of one connection's phases (head, body, answer, drain) on
// one timer that is seldom touched: a phase only moves the deadline, and the
// timer, when it fires, ends the phase under way if its deadline has passed,
// waits on for a later one, or stops between phases. Arming the stream's own
// timer for each phase cost two timer-queue changes per read and per write.
// A phase cut off has its socket operation cancelled, which its caller sees
// as operation_aborted.
class Deadline : public std::enable_shared_from_this<Deadline> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

  void start(Clock::duration limit) {
    const auto due = Clock::now() + limit;
    std::lock_guard lock(mutex_);
    due_ = due;
    // A wait for a later moment would end this phase late: wait anew.
    if (!waiting_ || armed_ > due) arm(due);
  }

  void end() {
    std::lock_guard lock(mutex_);
    due_ = Clock::time_point::max();
  }

  // Before the socket goes: no later firing touches it.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timer_.cancel();
  }

  // Stops the deadline however its connection's task ends.
  struct Guard {
    Deadline& deadline;
    ~Guard() { deadline.stop(); }
  };

 private:
  void arm(Clock::time_point at) {
    waiting_ = true;
    armed_ = at;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), at](const beast::error_code& ec) { self->fired(ec, at); });
  }

  void fired(const beast::error_code& ec, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (stopped_ || armed_ != at) return;  // stopped, or replaced by a wait for an earlier moment
    waiting_ = false;
    if (ec && ec != asio::error::operation_aborted) return;
    if (due_ == Clock::time_point::max()) return;  // between phases: the next one arms again
    if (Clock::now() < due_) {
      arm(due_);
      return;
    }
    beast::error_code ignored;
    socket_.cancel(ignored);
  }

  tcp::socket& socket_;
  asio::steady_timer timer_;
  std::mutex mutex_;
  Clock::time_point due_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool waiting_ = false;
  bool stopped_ = false;
};

// What one request ends in: an answer, and whether the connection goes on.
// A refusal whose body stays unread closes the connection after draining.
struct Outcome {
  Answer answer;
  bool keep = false;
  bool drain = false;
  std::shared_ptr<const void> hold;  // the route's, until the answer is out
};

Outcome refusal(Response response, bool head, unsigned version) {
  return Outcome{answer_of(std::move(response), head, version, false), false, true, nullptr};
}

// Coroutine steps keep their temporaries in named variables and their
// awaits out of conditions: GCC 12 mishandles both inside a coroutine.
// `peer`: the client's address as the accept found it; whether it is local
// is judged here once for all the connection's requests.
rt::Task<void> serve_connection(tcp::socket socket, Peer peer, ConnBudget::Place place,
                                std::shared_ptr<const PhoneRouter> router, ServeLimits limits) {
  beast::error_code ec;
  const bool peer_local = peer_is_local(peer.ip);
  beast::tcp_stream stream(std::move(socket));
  const auto deadline = std::make_shared<Deadline>(stream.socket());
  const Deadline::Guard stop_first(*deadline);
  beast::flat_buffer buffer;
  for (;;) {
    Parser parser;
    // The router sets the real limit once it has seen the head; until then a
    // declared length must not fail the head itself.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    deadline->start(limits.head);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    deadline->end();

    Outcome outcome;
    if (ec == http::error::header_limit) {
      outcome = refusal(head_too_large(), false, 11);
    } else if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
               ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      break;
    } else if (ec) {
      outcome = refusal(bad_request(), false, 11);
    } else {
      Request request = request_of(parser.get(), peer);
      const bool head = parser.get().method() == http::verb::head;
      const unsigned version = parser.get().version();
      const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
      // Only a head tells a tunnel connection from the desk's own: both come
      // from loopback. The outside share is judged before the router sees it,
      // and the verdict goes with the request so no gate judges it again.
      note_outside(request, peer_local);
      const bool share_full = *request.outside && !place.to_outside();
      auto verdict = share_full ? std::variant<Response, Admitted>(outside_share_full()) : router->admit(request);

      if (auto* refused = std::get_if<Response>(&verdict)) {
        if (has_body) {
          outcome = refusal(std::move(*refused), head, version);
        } else {
          const bool keep = parser.get().keep_alive() && !share_full;
          outcome = Outcome{answer_of(std::move(*refused), head, version, keep), keep, false, nullptr};
        }
      } else if (const Admitted admitted = std::get<Admitted>(verdict); admitted.websocket) {
        auto upgrade = parser.release();
        deadline->stop();
        relay::Origin origin = relay::origin_of(request);
        auto relaying = relay::serve_socket(std::move(stream), std::move(upgrade), std::move(origin));
        co_await std::move(relaying);
        co_return;
      } else if (parser.content_length().value_or(0) > admitted.body_limit) {
        outcome = refusal(too_large(), head, version);
      } else {
        parser.body_limit(admitted.body_limit);
        // A head without a body leaves the message whole: no read to wait for.
        if (!parser.is_done()) {
          deadline->start(limits.body);
          co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
          deadline->end();
        }
        if (ec == http::error::body_limit) {
          outcome = refusal(too_large(), head, version);
        } else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == http::error::partial_message || ec == asio::error::connection_reset ||
                   ec == asio::error::operation_aborted) {
          break;
        } else if (ec) {
          outcome = refusal(bad_request(), head, version);
        } else {
          request.body = std::move(parser.get().body());
          const bool keep = parser.get().keep_alive();
          Response response = co_await router->handle(std::move(request));
          std::shared_ptr<const void> hold = std::move(response.hold);
          outcome = Outcome{answer_of(std::move(response), head, version, keep), keep, false, std::move(hold)};
        }
      }
    }

    deadline->start(limits.body);
    co_await http::async_write(stream, outcome.answer, asio::redirect_error(asio::use_awaitable, ec));
    deadline->end();
    // Sent or failed, the body is done with: it goes before what the route held.
    outcome.answer.body() = std::string();
    outcome.hold.reset();
    if (ec) break;
    if (outcome.drain) {
      // Shut our side, then read and drop what the client still sends (within
      // a cap and the limit) so the refusal is not cut off by a reset.
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      deadline->start(limits.body);
      std::size_t drained = 0;
      buffer.consume(buffer.size());
      while (!ec && drained < kDrainMax) {
        auto space = buffer.prepare(16'384);
        const std::size_t n =
            co_await stream.async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
        drained += n;
      }
      break;
    }
    if (!outcome.keep) break;
  }
  deadline->stop();
  stream.close();
}

// Accept failures that concern one connection or a passing shortage of
// descriptors; the listener itself is still good.
bool passing_accept_error(const beast::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::try_again || ec == asio::error::interrupted ||
         ec == beast::error_code(ENFILE, beast::system_category());
}

}  // namespace
}  // namespace serve_parts

void prepare_accepted(tcp::socket& socket) {
  beast::error_code ec;  // a connection already gone fails at its first read instead
  socket.set_option(tcp::no_delay(true), ec);
}

rt::Task<void> serve_phone(tcp::acceptor listener, std::shared_ptr<const PhoneRouter> router, ServeLimits limits,
                           std::optional<ConnCaps> caps) {
  auto executor = listener.get_executor();
  const auto budget = ConnBudget::make(caps.value_or(ConnCaps::for_descriptors(descriptor_limit())));
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await listener.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!serve_parts::passing_accept_error(ec)) co_return;
      // Out of descriptors: give the open connections a moment to finish.
      co_await rt::sleep(std::chrono::milliseconds(50));
      continue;
    }
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) continue;
    Peer peer = serve_parts::peer_of(remote);
    auto place = budget->admit(peer.ip);
    // Past a cap the connection is closed before anything of it is read: a
    // flood costs one accept and one close per connection.
    if (!place) continue;
    prepare_accepted(socket);
    asio::co_spawn(executor,
                   serve_parts::serve_connection(std::move(socket), std::move(peer), std::move(*place), router,
                                                 limits),
                   [](std::exception_ptr) {});
  }
}

}  // namespace server
