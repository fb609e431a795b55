// The IPFS daemon's HTTP API as our clients see it: every request gets the
// scripted answer for its path (or, when silent, nothing at all until the
// client leaves).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doubles/loopback_server.h"

namespace doubles {

class IpfsApiDouble : public LoopbackServer {
 public:
  // How an answer is sent.
  enum class Mode {
    Whole,     // head with Content-Length, then the body
    Chunked,   // head, the body as one chunk, then the trailer lines
    Truncate,  // head promising more than the body, then the connection ends
    Stall,     // head promising more than the body, then nothing until the client leaves
    Close,     // the request is read and the connection ends without an answer
    Silent,    // the request is read and nothing is sent until the client leaves
  };
  struct Answer {
    int status = 200;
    std::string body = R"({"ID":"12D3KooWtest"})";
    Mode mode = Mode::Whole;
    std::vector<std::string> headers;   // extra head lines, "Name: value"
    std::vector<std::string> trailers;  // for Mode::Chunked, "Name: value"
  };

  // Every request answered alike: the status with a small identity body.
  explicit IpfsApiDouble(int status = 200, bool silent = false) {
    fallback_.status = status;
    if (silent) fallback_.mode = Mode::Silent;
    start();
  }
  // Every request answered with this one answer.
  explicit IpfsApiDouble(Answer answer) {
    fallback_ = std::move(answer);
    start();
  }
  ~IpfsApiDouble() override { stop(); }

  // Answers requests whose target, after "/api/v0/", begins with `prefix`
  // (the longest such prefix wins; others get the fallback).
  void script(const std::string& prefix, Answer answer);

  // "METHOD target" of each request received.
  std::vector<std::string> requests() const;
  // The whole head (request line and fields) of each request received.
  std::vector<std::string> heads() const;
  // The body of each request received (by its Content-Length), in order.
  std::vector<std::string> bodies() const;

 private:
  void serve(int fd) override;
  Answer answer_for(const std::string& target) const;

  mutable std::mutex mutex_;
  Answer fallback_;
  std::map<std::string, Answer> scripts_;
  std::vector<std::string> heads_;
  std::vector<std::string> bodies_;
};

}  // namespace doubles
