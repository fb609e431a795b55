// An ElectrumX server as a small TCP server on a free loopback port: one
// JSON-RPC request line per connection, answered as each test scripts it
// (a result, an error, raw bytes, a delay, silence, a close without answer).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "doubles/loopback_server.h"

namespace doubles {

struct ElectrumReply {
  std::string raw;                     // bytes sent as they are (a line ends with "\n")
  std::chrono::milliseconds delay{0};  // before anything is sent
  bool close_without_answer = false;
  bool silent = false;  // sends nothing and keeps the connection open until the client leaves

  // {"id":1,"result":value} or {"id":1,"error":value}, one line.
  static ElectrumReply result(const nlohmann::ordered_json& value);
  static ElectrumReply error(const nlohmann::ordered_json& value);
  static ElectrumReply line(std::string raw) { return ElectrumReply{std::move(raw)}; }
};

class ElectrumDouble : public LoopbackServer {
 public:
  ElectrumDouble();
  ~ElectrumDouble() override;

  // The answer to every request of this method; unscripted methods get an error answer.
  void on(const std::string& method, ElectrumReply reply);

  // The request lines as received, line feed included.
  std::vector<std::string> lines() const;

 private:
  void serve(int fd) override;

  mutable std::mutex mutex_;
  std::map<std::string, ElectrumReply> script_;
  std::vector<std::string> lines_;
};

// A loopback port with nothing listening on it (bound, read and released).
std::uint16_t unused_port();

}  // namespace doubles
