/*
 * Turns HTTP POSTs into node or control calls on a single-threaded event loop, with one coroutine
 * per connection. A session reads a request, passes it to handle() and writes or drops the Outcome
 * that comes back. handle() checks the verb, the credentials and the JSON shape in that order,
 * then applies a hold and a fault before the call runs. Connections share the Server and the node
 * without locks, because a coroutine gives way only at a co_await: work between two of them is
 * never interleaved with another connection's. A stop request travels back in the Outcome, so an
 * answer is written before the loop ends.
 */
#include "server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "codec.h"
#include "methods.h"
#include "snapshots.h"

// GCC 12 takes Asio's recycling allocator for coroutine frames (its own operator
// new and delete) for a mismatched pair in the larger coroutines below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
namespace code = node::code;

// 67,108,864 bytes. A larger request body makes the read fail, and session() then closes the
// connection without an answer.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// Holds references to the loop, the node and the control, so all three must outlive it; serve()
// declares the loop first for that reason.
struct Server {
  Server(asio::io_context& context, node::Node& n, control::Control& c, Credentials creds)
      : io(context), node(n), control(c), credentials(std::move(creds)), signals(context, SIGINT, SIGTERM) {}

  // The flag makes a second call a no-op. io.stop() only keeps further handlers from starting: the
  // coroutine that called this runs on until its next co_await, so session() still gets to shut
  // down and close its own socket.
  void stop() {
    if (stopping) return;
    stopping = true;
    error_code ec;
    if (acceptor) acceptor->close(ec);
    signals.cancel(ec);
    io.stop();
  }

  asio::io_context& io;
  node::Node& node;
  control::Control& control;
  Credentials credentials;
  asio::signal_set signals;
  // Empty when serve() got no port, hence the test in stop() before closing it.
  std::optional<tcp::acceptor> acceptor;
  bool stopping = false;
};

// What handle() gives back to session(). `response` counts only for reply and `raw` only for raw,
// while drop closes the connection with nothing written. `stop_after` is looked at for reply and
// drop, not for raw.
struct Outcome {
  enum class Kind { reply, drop, raw };
  static Outcome of(Kind k) {
    Outcome out;
    out.kind = k;
    return out;
  }
  Kind kind = Kind::reply;
  Response response;
  std::string raw;  // bytes sent as they are, then the connection closes
  bool stop_after = false;
};

// Compact, on one line. The replace handler turns bytes that are not valid UTF-8 into U+FFFD; the
// default handler would throw here, outside the try block of run(), and the client would get no
// answer.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
}

// An empty body goes out without a Content-Type. Content-Length is not set here: session() calls
// prepare_payload() just before writing.
Outcome with_status(const Request& req, http::status status, std::string body = {},
                    const char* type = "application/json") {
  Outcome out;
  out.response = Response(status, req.version());
  out.response.set(http::field::server, "ravend-standin");
  if (!body.empty()) out.response.set(http::field::content_type, type);
  out.response.body() = std::move(body);
  return out;
}

Outcome unauthorized(const Request& req) {
  Outcome out = with_status(req, http::status::unauthorized);
  out.response.set(http::field::www_authenticate, "Basic realm=\"jsonrpc\"");
  return out;
}

// The node answers errors with 500, except the request-shape errors that HTTP can name.
http::status status_for(int rpc_code) {
  if (rpc_code == code::kMethodNotFound) return http::status::not_found;
  if (rpc_code == code::kInvalidRequest) return http::status::bad_request;
  return http::status::internal_server_error;
}

// Both "result" and "error" are present either way, the unused one null. The test asks whether the
// reply holds a value, not what the value is, so a JSON null result still counts as success.
Json reply_object(const node::Reply& reply, const Json& id) {
  if (reply) return {{"result", *reply}, {"error", nullptr}, {"id", id}};
  return {{"result", nullptr},
          {"error", {{"code", reply.error().code}, {"message", reply.error().message}}},
          {"id", id}};
}

// Takes the HTTP status from the reply itself, so a refused call differs from a successful one in
// its status line as well as in its body.
Outcome answer(const Request& req, const node::Reply& reply, const Json& id) {
  return with_status(req, reply ? http::status::ok : status_for(reply.error().code),
                     dump(reply_object(reply, id)));
}

// User name and whether the credentials match.
std::pair<std::string, bool> check_auth(const Server& s, const Request& req) {
  const auto field = req[http::field::authorization];
  const std::string_view header(field.data(), field.size());
  constexpr std::string_view kBasic = "Basic ";
  if (!header.starts_with(kBasic)) return {"", false};
  const auto decoded = codec::base64_decode(header.substr(kBasic.size()));
  if (!decoded) return {"", false};
  const auto colon = decoded->find(':');
  // Without a colon, find() gives npos and the whole text becomes the user name. Such text cannot
  // match, since the expected string always contains a colon.
  const std::string user = decoded->substr(0, colon);
  const std::string expected = s.credentials.user + ":" + s.credentials.password;
  // Compared in full whatever the first difference, so timing tells nothing.
  unsigned diff = decoded->size() == expected.size() ? 0 : 1;
  // The modulo keeps the index in range when more was sent than expected. With "a:b" expected and
  // "a:ba:b" sent, every byte agrees after wrapping round, and only the 1 set for the unequal
  // sizes makes it fail.
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    diff |=
        static_cast<unsigned char>((*decoded)[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return {user, diff == 0};
}

// Has no co_await, so one call and the snapshots it triggers finish before another connection can
// touch the node. Callers may rely on an std::exception becoming a kMisc error instead of leaving
// this function.
node::Reply run(Server& s, const std::string& method, const Json& params) {
  // As the real node does, an unexpected failure inside a method is that call's error.
  try {
    std::optional<node::Reply> reply = control::Control::is_control(method)
                                           ? s.control.call(s.node, method, params)
                                           : methods::call(s.node, method, params);
    // An empty optional means that the method name is unknown, which is different from a Reply
    // holding an error: that one is passed on as it is.
    if (!reply) return std::unexpected(node::RpcError{code::kMethodNotFound, "Method not found"});
    // A control that mined blocks reached the booked heights: their snapshots
    // are taken before anything else can change the holdings.
    if (snapshots::settle(s.node)) s.node.save();
    return std::move(*reply);
  } catch (const std::exception& e) {
    return std::unexpected(node::RpcError{code::kMisc, e.what()});
  }
}

// rescanblockchain over settings().rescan_ms, in tenths, logging each tenth as
// the node does. Meanwhile the node answers other calls; "abortrescan" ends it
// with the node's error, and "stop" ends it with the node (this call then gets
// no answer).
asio::awaitable<node::Reply> rescan(Server& s, tcp::socket& socket, const Json& params) {
  const auto range = methods::rescan_range(s.node, params);
  if (!range) co_return std::unexpected(range.error());
  const auto [from, to] = *range;
  // Set before the first wait, because other connections read and change this state while the
  // timer runs. Each way out of the loop resets it.
  s.node.rescan = {true, false};
  // Integer division: 25 ms gives ten waits of 2 ms, and anything below 10 gives waits of zero.
  // Even those suspend, so other calls still get their turn between the tenths.
  const auto tenth = std::chrono::milliseconds(s.node.settings().rescan_ms / 10);
  for (int part = 1; part <= 10; ++part) {
    asio::steady_timer timer(socket.get_executor(), tenth);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (s.node.rescan.abort) {
      s.node.rescan = {};
      // Names the last tenth that was finished. For blocks 0 to 1000, an abort noticed in part 4
      // reports 0 + 1000 * 3 / 10 = block 300, the same figure the progress line for part 3 gave.
      s.node.log("Rescan aborted at block " + std::to_string(from + (to - from) * (part - 1) / 10));
      co_return std::unexpected(node::RpcError{code::kMisc, "Rescan aborted."});
    }
    // The tenth part logs no progress line, as the rescan is then complete.
    if (part < 10) {
      char line[96];
      std::snprintf(line, sizeof line, "Still rescanning. At block %lld. Progress=%f",
                    static_cast<long long>(from + (to - from) * part / 10), part / 10.0);
      s.node.log(line);
    }
  }
  s.node.rescan = {};
  try {
    co_return methods::rescan_done(s.node, from, to);
  } catch (const std::exception& e) {
    co_return std::unexpected(node::RpcError{code::kMisc, e.what()});
  }
}

// Shared between wait_held(), the control's release callback and the pending read. Either callback
// can run after the coroutine has moved on, so each holds a shared_ptr to this and none points
// into the coroutine's frame.
struct Watch {
  explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool closed = false;
  bool done = false;
  bool got_byte = false;
  char byte = 0;
};

// Waits while the request is held (released by the control) or, without a method,
// forever; either way it ends early when the client goes away. Answers whether it did.
asio::awaitable<bool> wait_held(Server& s, tcp::socket& socket, beast::flat_buffer& buffer,
                                std::optional<std::string> method) {
  // The timer is set never to expire and serves as an event: cancelling it is what wakes the
  // coroutine, whether the control or the end of the read does so.
  auto watch = std::make_shared<Watch>(socket.get_executor());
  watch->timer.expires_at(asio::steady_timer::time_point::max());
  // Takes the parked entry back on each way out, including when the frame is destroyed unfinished
  // along with the loop. It refers to the control directly because the Server is already gone by
  // then.
  struct Unpark {
    control::Control& control;
    std::optional<std::uint64_t> ticket;
    ~Unpark() {
      if (ticket) control.unpark(*ticket);
    }
  } unpark{s.control, std::nullopt};
  // A cancel only wakes a wait that has begun. There is no co_await between this and the
  // async_wait below, so a release arriving from another connection cannot slip in before it.
  if (method) unpark.ticket = s.control.park(*method, [watch] { watch->timer.cancel(); });

  // The only way to notice a client that gives up is a read that ends.
  socket.async_read_some(asio::buffer(&watch->byte, 1), [watch](error_code ec, std::size_t n) {
    if (watch->done) return;
    if (!ec && n == 1) {
      watch->got_byte = true;  // the client's next request began early: keep it, stop watching
      return;
    }
    watch->closed = true;
    watch->timer.cancel();
  });
  error_code ec;
  co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // Set before the cancel below, whose aborted read still calls the handler; with `done` set, the
  // handler does not mistake that for a client that left.
  watch->done = true;
  if (!watch->closed && !watch->got_byte) socket.cancel(ec);
  if (watch->got_byte) {
    // The byte belongs to the client's next request. It is appended behind whatever the buffer
    // already holds, so the next read in session() sees the stream in its original order.
    auto space = buffer.prepare(1);
    *static_cast<char*>(space.data()) = watch->byte;
    buffer.commit(1);
  }
  co_return watch->closed;
}

// Runs the items in order and answers them in the same order, always with HTTP 200: a failed item
// shows only in its own "error". Holds and faults are not consulted here. A "stop" among the items
// does not cut the batch short, since the request is looked at once, after the last item.
Outcome batch(Server& s, const Request& req, const Json& body, const std::string& user) {
  Json replies = Json::array();
  for (const auto& item : body) {
    // value() throws on anything but an object, so the shape is checked first. A malformed item
    // gets its own error reply and the rest still run.
    if (!item.is_object() || !item.contains("method") || !item["method"].is_string()) {
      replies.push_back(
          reply_object(std::unexpected(node::RpcError{code::kInvalidRequest, "Invalid Request object"}),
                       item.is_object() ? item.value("id", Json()) : Json()));
      continue;
    }
    const auto method = item["method"].get<std::string>();
    const Json params = item.value("params", Json());
    const Json id = item.value("id", Json());
    if (!control::Control::is_control(method)) s.control.record(item, user, true);
    replies.push_back(reply_object(run(s, method, params), id));
  }
  Outcome out = with_status(req, http::status::ok, dump(replies));
  out.stop_after = s.node.stop_requested();
  return out;
}

asio::awaitable<Outcome> handle(Server& s, tcp::socket& socket, beast::flat_buffer& buffer,
                                const Request& req) {
  // `req` and `buffer` are references into the frame of session(), which stays suspended for as
  // long as this coroutine runs, so they remain valid across the waits below.
  if (req.method() != http::verb::post) {
    co_return with_status(req, http::status::method_not_allowed, "JSONRPC server handles only POST requests",
                          "text/plain");
  }
  const auto auth = check_auth(s, req);
  const std::string& user = auth.first;
  const bool authorized = auth.second;
  Json body;
  bool parsed = true;
  // Parsed before the credentials are judged, so that a refused call can be recorded too. The
  // parse error itself is reported only to authorized clients; the others get 401 whatever they
  // sent.
  try {
    body = Json::parse(req.body());
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  if (!authorized) {
    // Kept in the record, so a test can see a client sending wrong credentials.
    if (parsed && body.is_object() && body.contains("method") && body["method"].is_string()) {
      s.control.record(body, user, false);
    }
    co_return unauthorized(req);
  }
  if (!parsed) co_return answer(req, std::unexpected(node::RpcError{code::kParse, "Parse error"}), nullptr);
  if (body.is_array()) co_return batch(s, req, body, user);
  if (!body.is_object()) {
    co_return answer(req, std::unexpected(node::RpcError{code::kParse, "Top-level object parse error"}),
                     nullptr);
  }
  const Json id = body.value("id", Json());
  if (!body.contains("method")) {
    co_return answer(req, std::unexpected(node::RpcError{code::kInvalidRequest, "Missing method"}), id);
  }
  if (!body["method"].is_string()) {
    co_return answer(req, std::unexpected(node::RpcError{code::kInvalidRequest, "Method must be a string"}),
                     id);
  }
  const auto method = body["method"].get<std::string>();
  const Json params = body.value("params", Json());
  if (!params.is_null() && !params.is_array() && !params.is_object()) {
    co_return answer(
        req, std::unexpected(node::RpcError{code::kInvalidRequest, "Params must be an array or object"}), id);
  }

  // Control methods leave here, ahead of the record, the holds and the faults. Otherwise a hold or
  // a fault could catch the very call meant to lift it.
  if (control::Control::is_control(method)) co_return answer(req, run(s, method, params), id);
  s.control.record(body, user, true);

  // The call is already in the record while it waits. If the client leaves during the hold, the
  // method never runs; once released, the request goes on to the fault check, which therefore uses
  // the faults as they stand at that moment.
  if (s.control.holds(method)) {
    if (co_await wait_held(s, socket, buffer, method)) co_return Outcome::of(Outcome::Kind::drop);
  }

  if (const auto fault = s.control.take_fault(method)) {
    using control::Mode;
    switch (fault->mode) {
      case Mode::hang:
        (void)co_await wait_held(s, socket, buffer, std::nullopt);
        // Reached only when the client has gone, as no ticket exists through which the control
        // could release this wait.
        co_return Outcome::of(Outcome::Kind::drop);
      case Mode::close:
        co_return Outcome::of(Outcome::Kind::drop);
      case Mode::not_json:
        co_return with_status(req, http::status::ok,
                              "<html><body>Service temporarily unavailable</body></html>\n", "text/html");
      case Mode::truncated: {
        // With id 1 the whole reply is 36 bytes: the header announces 136 and 18 are sent. The
        // connection then closes, so the client meets the end of the stream in the middle of the
        // body.
        const std::string whole = dump(reply_object(Json(nullptr), id));
        Outcome out = Outcome::of(Outcome::Kind::raw);
        out.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(whole.size() + 100) + "\r\n\r\n" + whole.substr(0, whole.size() / 2);
        co_return out;
      }
      case Mode::http401:
        // Unlike unauthorized(), this carries no WWW-Authenticate header.
        co_return with_status(req, http::status::unauthorized);
      case Mode::error:
        co_return answer(req, std::unexpected(node::RpcError{fault->code, fault->message}), id);
      case Mode::no_message:
        co_return with_status(req, status_for(fault->code),
                              dump({{"result", nullptr}, {"error", {{"code", fault->code}}}, {"id", id}}));
      case Mode::no_result:
        co_return with_status(req, http::status::ok, dump({{"id", id}}));
      case Mode::null_result:
        co_return answer(req, Json(nullptr), id);
      case Mode::result:
        co_return answer(req, Json(fault->result), id);
      case Mode::array:
        co_return with_status(req, http::status::ok, dump(Json::array({reply_object(Json(nullptr), id)})));
      case Mode::commit_then_drop: {
        (void)run(s, method, params);
        Outcome out = Outcome::of(Outcome::Kind::drop);
        out.stop_after = s.node.stop_requested();
        co_return out;
      }
      case Mode::empty_copy: {
        // No co_await lies between setting and clearing the flag, so no other connection's call
        // sees it. run() turns exceptions into errors, so the clearing line is reached then too.
        s.node.empty_backup = true;
        const auto reply = run(s, method, params);
        s.node.empty_backup = false;
        co_return answer(req, reply, id);
      }
      case Mode::delay: {
        asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(fault->ms));
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The one mode that goes on to the real call below; the others have returned by now.
        break;
      }
    }
  }

  if (method == "rescanblockchain") co_return answer(req, co_await rescan(s, socket, params), id);

  const auto reply = run(s, method, params);
  Outcome out = answer(req, reply, id);
  // Read after the call, so the "stop" method's own answer is written before session() ends the
  // loop.
  out.stop_after = s.node.stop_requested();
  co_return out;
}

asio::awaitable<void> session(Server& s, tcp::socket socket) {
  // Lives as long as the connection, because a read may take in bytes of the next request; a fresh
  // buffer for each request would lose them.
  beast::flat_buffer buffer;
  error_code ec;
  for (;;) {
    // A parser handles a single message, so each turn of the loop needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    Request req = parser.release();
    Outcome out = co_await handle(s, socket, buffer, req);
    if (out.kind == Outcome::Kind::drop) {
      if (out.stop_after) s.stop();
      break;
    }
    if (out.kind == Outcome::Kind::raw) {
      co_await asio::async_write(socket, asio::buffer(out.raw),
                                 asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    out.response.keep_alive(req.keep_alive());
    // Sets Content-Length from the finished body, so it must come after the last change to the
    // response.
    out.response.prepare_payload();
    co_await http::async_write(socket, out.response, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (out.stop_after) {
      s.stop();
      break;
    }
    if (!req.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

asio::awaitable<void> accept_loop(Server& s) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await s.acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (s.stopping || ec == asio::error::operation_aborted) co_return;
      continue;  // a connection that failed while being accepted
    }
    // Detached: the accept loop does not wait for a session, so a held or hanging request does not
    // block new connections.
    asio::co_spawn(s.io, session(s, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::optional<std::string> serve(node::Node& node, control::Control& control, const Credentials& credentials,
                                 std::optional<std::uint16_t> port, const std::function<void()>& ready) {
  asio::io_context io(1);
  Server s(io, node, control, credentials);
  // Keeps io.run() from returning while the server is idle, and is all that does so when there is
  // no port. An error here means that stop() cancelled the wait.
  s.signals.async_wait([&s](error_code ec, int signal) {
    if (ec) return;
    s.node.log("Received signal " + std::to_string(signal) + "; shutting down");
    s.stop();
  });
  if (port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), *port);
    tcp::acceptor acceptor(io);
    error_code ec;
    // Each step runs only if the ones before it succeeded, so `ec` still holds the first failure
    // when the message is built.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return "Unable to bind to 127.0.0.1:" + std::to_string(*port) + " on this computer (" + ec.message() +
             ")";
    s.acceptor.emplace(std::move(acceptor));
    asio::co_spawn(io, accept_loop(s), asio::detached);
  }
  // Connections are queued by the system from listen() on, so a client started by `ready` can
  // connect before the loop runs. On a bind failure this line is not reached.
  ready();
  io.run();
  return std::nullopt;
}

}  // namespace server

#pragma GCC diagnostic pop
