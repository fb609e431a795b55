// The phone server's serve task over a given router on a free 127.0.0.1 port,
// for tests that speak to the routes over a real socket. The listener is shut
// when this ends, which ends the serve task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>

#include "server/phone_serve.h"
#include "shell/rt.h"

namespace serving {

class Serving {
 public:
  explicit Serving(std::shared_ptr<const server::PhoneRouter> router,
                   server::ServeLimits limits = server::ServeLimits::from_settings(),
                   const char* ip = "127.0.0.1", std::uint16_t port = 0,
                   std::optional<server::ConnCaps> caps = std::nullopt) {
    boost::asio::ip::tcp::acceptor listener(rt::io());
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(ip), port);
    listener.open(at.protocol());
    listener.bind(at);
    listener.listen();
    port_ = listener.local_endpoint().port();
    fd_ = listener.native_handle();
    rt::spawn(server::serve_phone(std::move(listener), std::move(router), limits, caps));
  }
  ~Serving() { ::shutdown(fd_, SHUT_RDWR); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  int fd_ = -1;
};

}  // namespace serving
