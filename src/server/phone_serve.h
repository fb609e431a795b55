// The serve task of the phone server: accepts connections on the bound
// listener and runs each request through the phone router, with the
// client's socket address recorded on the request. HTTP/1.1 with keep-alive;
// the relay's WebSocket upgrade hands the connection to the relay.
//
// Slow clients cannot hold the server: the head must arrive within a limit
// after the connection opens or the previous answer went out, and the body
// within its own limit; both are settings. Many clients cannot hold it
// either: connections take places under the caps of conn_caps.h, a
// connection past a cap is closed unread, and a tunnel request past the
// outside share is answered 503.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "server/conn_caps.h"
#include "server/phone_router.h"
#include "shell/rt.h"

namespace server {

struct ServeLimits {
  std::chrono::seconds head{30};   // SABLEWICK_PHONE_HEAD_SECONDS
  std::chrono::seconds body{60};   // SABLEWICK_PHONE_BODY_SECONDS
  static ServeLimits from_settings();
};

// What every accepted connection is set to before it is served: Nagle off,
// so a small answer or a WebSocket frame goes out at once instead of waiting
// for the peer's delayed acknowledgement of the one before.
void prepare_accepted(boost::asio::ip::tcp::socket& socket);

// Serves until the process ends or the listener fails. Without caps, the
// caps of the descriptor limit in force when serving starts.
rt::Task<void> serve_phone(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<const PhoneRouter> router,
                           ServeLimits limits = ServeLimits::from_settings(),
                           std::optional<ConnCaps> caps = std::nullopt);

}  // namespace server
