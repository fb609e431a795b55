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
#include "shell/rt.h"

namespace relay {

// Where the transport reads the time for the session's idle rule, and how
// often it asks that rule. Tests move the clock forward instead of waiting
// out the idle minutes.
struct SocketTiming {
  std::function<std::chrono::steady_clock::time_point()> now;  // steady_clock::now when empty
  std::chrono::milliseconds idle_check{1000};
};
void set_socket_timing(SocketTiming timing);

rt::Task<void> serve_socket(boost::beast::tcp_stream stream,
                            boost::beast::http::request<boost::beast::http::string_body> upgrade, server::Peer peer);

}  // namespace relay
