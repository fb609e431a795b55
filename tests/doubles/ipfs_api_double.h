// The IPFS daemon's HTTP API as our clients see it: every request gets the
// scripted status (or, when silent, nothing at all until the client leaves),
// and, when given, a scripted body that may break off or stall half way.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doubles/loopback_server.h"

namespace doubles {

class IpfsApiDouble : public LoopbackServer {
 public:
  explicit IpfsApiDouble(int status, bool silent = false) : status_(status), silent_(silent) { start(); }

  // How a scripted body arrives: whole; announced one byte longer and then
  // the connection closed; or announced one byte longer and then nothing
  // until the client leaves.
  enum class Body { whole, cut, stalled };
  struct Reply {
    int status = 200;
    std::string body;
    Body how = Body::whole;
  };
  explicit IpfsApiDouble(Reply reply) : status_(reply.status), body_(std::move(reply.body)), how_(reply.how) {
    start();
  }
  ~IpfsApiDouble() override { stop(); }

  // "METHOD target" of each request received.
  std::vector<std::string> requests() const;
  // The whole head (request line and fields) of each request received.
  std::vector<std::string> heads() const;

 private:
  void serve(int fd) override;

  int status_;
  bool silent_ = false;
  std::string body_ = R"({"ID":"12D3KooWtest"})";
  Body how_ = Body::whole;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace doubles
