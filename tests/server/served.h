// One serve task on a free port over a recording router, for the tests of
// the serve task and of the start-up.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "recording_router.h"
#include "server/phone_serve.h"
#include "shell/rt.h"

namespace recording {

// One serve task on 127.0.0.1 (a free port unless one is given) over a recording router. The
// listener is shut at the end, which ends the serve task.
class Served {
 public:
  explicit Served(server::ServeLimits limits = {}, const std::string& ip = "127.0.0.1", std::uint16_t port = 0,
                  Router::Fixed fixed = {})
      : router_(std::make_shared<Router>(std::move(fixed))) {
    boost::asio::ip::tcp::acceptor listener(rt::io());
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address(ip), port);
    listener.open(at.protocol());
    listener.bind(at);
    listener.listen();
    port_ = listener.local_endpoint().port();
    fd_ = listener.native_handle();
    rt::spawn(server::serve_phone(std::move(listener), router_, limits));
  }
  ~Served() { ::shutdown(fd_, SHUT_RDWR); }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  std::uint16_t port() const { return port_; }
  Router& router() { return *router_; }

 private:
  std::shared_ptr<Router> router_;
  std::uint16_t port_ = 0;
  int fd_ = -1;
};

}  // namespace recording
