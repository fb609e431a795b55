// The IPFS daemon's HTTP API as our clients see it: every request gets the
// scripted status (or, when silent, nothing at all until the client leaves).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "doubles/loopback_server.h"

namespace doubles {

class IpfsApiDouble : public LoopbackServer {
 public:
  explicit IpfsApiDouble(int status, bool silent = false) : status_(status), silent_(silent) { start(); }
  ~IpfsApiDouble() override { stop(); }

  // "METHOD target" of each request received.
  std::vector<std::string> requests() const;
  // The whole head (request line and fields) of each request received.
  std::vector<std::string> heads() const;

 private:
  void serve(int fd) override;

  int status_;
  bool silent_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace doubles
