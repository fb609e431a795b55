// The IPFS daemon's gateway as content inspection sees it: every request path
// gets its scripted head (every field given as it is to be sent, so that odd
// and missing fields can be played), a GET also the body; an unscripted path
// gets 404.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/loopback_server.h"

namespace doubles {

class GatewayDouble : public LoopbackServer {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::string> headers;  // "Name: value" lines, sent as given
    std::string body;                  // to GET only; the connection ends after it
    bool silent = false;               // nothing is sent until the client leaves
    // A GET gets the body's own Content-Length in place of a scripted one, as
    // a gateway that announced the file's length would; false sends the
    // scripted fields as they are (a body cut short of its promise).
    bool own_length = true;
    // This many more bytes ("x") after the body, sent as they go and counted
    // in the own length: a content far larger than the test holds.
    std::uint64_t filler = 0;
    // Nothing is sent until release_held() (or the server stops).
    bool held = false;
  };

  GatewayDouble() { start(); }
  ~GatewayDouble() override { stop(); }

  // Answers requests for exactly this path ("/ipfs/Qm…").
  void script(const std::string& path, Answer answer);

  // Lets every held answer go.
  void release_held();

  // "METHOD target" of each request received.
  std::vector<std::string> requests() const;

 private:
  void serve(int fd) override;

  mutable std::mutex mutex_;
  std::map<std::string, Answer> scripts_;
  std::vector<std::string> requests_;
  bool released_ = false;
};

}  // namespace doubles
