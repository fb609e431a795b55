/*
 * Plays a line-based JSON-RPC server: serve() reads one line, notes it in lines_, looks its method
 * up in script_ and sends the reply's raw bytes before it lets the connection go. on() and lines()
 * may be called meanwhile, so script and log share mutex_, while waiting and sending happen
 * outside it.
 */
#include "doubles/electrum_double.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/testing.h"

namespace doubles {
namespace {

constexpr std::size_t kMaxLine = std::size_t{1} << 20;

}  // namespace

ElectrumReply ElectrumReply::result(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json answer = {{"jsonrpc", "2.0"}, {"id", 1}, {"result", value}};
  return line(answer.dump() + "\n");
}

ElectrumReply ElectrumReply::error(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json answer = {{"jsonrpc", "2.0"}, {"id", 1}, {"error", value}};
  return line(answer.dump() + "\n");
}

ElectrumDouble::ElectrumDouble() {
  start();
}

ElectrumDouble::~ElectrumDouble() {
  stop();
}

void ElectrumDouble::on(const std::string& method, ElectrumReply reply) {
  std::lock_guard lock(mutex_);
  script_[method] = std::move(reply);
}

std::vector<std::string> ElectrumDouble::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ElectrumDouble::serve(int fd) {
  std::string line;
  char buf[4096];
  while (line.find('\n') == std::string::npos && line.size() < kMaxLine) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return release(fd);
    line.append(buf, static_cast<std::size_t>(n));
  }
  // Drops what came after the first line feed: if the feed is at index 2, three bytes stay.
  line.resize(std::min(line.size(), line.find('\n') + 1));
  std::string method;
  // Broken JSON or a missing method leaves `method` empty; the line is still logged and, unless ""
  // is scripted, gets the error below.
  try {
    const auto request = nlohmann::ordered_json::parse(line);
    if (request.is_object() && request.contains("method") && request["method"].is_string()) {
      method = request["method"].get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  ElectrumReply reply = ElectrumReply::error({{"code", -32601}, {"message", "unknown method " + method}});
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (auto it = script_.find(method); it != script_.end()) reply = it->second;
  }
  if (!pause(reply.delay) || reply.close_without_answer) return release(fd);
  if (reply.silent) {
    // Until the client gives up and closes, or the double stops.
    while (!stopping()) {
      // The 50 ms limit brings the loop back to stopping() even when the client is quiet. Bytes
      // that still arrive are read and dropped.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return release(fd);
  }
  send_all(fd, reply.raw);
  release(fd);
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  ::close(testing_support::bind_loopback(&port, false));
  return port;
}

}  // namespace doubles
