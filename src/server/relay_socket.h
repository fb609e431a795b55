// The relay's WebSocket transport at "/api/relay": completes the upgrade the
// serve task handed over and runs one relay::Session on the connection until
// either side closes or the session's idle rule ends it.
//
// Everything of a connection runs on one strand and its frames go out one at
// a time, in order; the frames queued together leave gathered into full
// segments. Memory per connection is bounded: a text frame past
// kMaxFrameBytes is read and dropped piece by piece, never held whole; a
// client that leaves its answers unread is not read further; and one whose
// unsent live frames pass 24 MiB is dropped without a close frame, so a
// stalled reader never holds up the others or keeps its place.
#pragma once

#include <chrono>
#include <functional>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/phone_http.h"
#include "server/relay_session.h"
#include "shell/rt.h"

namespace relay {

// What the transport runs with: the process-wide relay and the real clock
// unless a test sets otherwise. Tests give each case a relay of its own and
// move the clock forward instead of waiting out the idle minutes. A
// connection keeps the setup it started with.
struct SocketSetup {
  Shared shared;
  std::function<Clock::time_point()> now;  // Clock::now when empty
  std::chrono::milliseconds idle_check{1000};
};
void set_socket_setup(SocketSetup setup);

// Where the upgrade request comes from, as the relay's places count it. A
// request through the quick tunnel counts under the visitor's address the
// tunnel passes on ("cf-connecting-ip"): every tunnel client shares loopback.
Origin origin_of(const server::Request& upgrade);

rt::Task<void> serve_socket(boost::beast::tcp_stream stream,
                            boost::beast::http::request<boost::beast::http::string_body> upgrade, Origin origin);

}  // namespace relay
