// The relay's WebSocket transport at "/api/relay": completes the upgrade the
// serve task handed over and runs one relay::Session on the connection until
// either side closes or the session's idle rule ends it.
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

rt::Task<void> serve_socket(boost::beast::tcp_stream stream,
                            boost::beast::http::request<boost::beast::http::string_body> upgrade, server::Peer peer);

}  // namespace relay
