// A blocking HTTP/1.1 client over plain sockets for the phone server's tests:
// it sends exactly the bytes a test writes, so slow, oversized and broken
// requests can be made, and reads answers one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phone_client {

struct Answer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& lower_name) const;
};

class Connection {
 public:
  // Connects to `ip`:`port`, from `source` when given; throws std::runtime_error.
  Connection(const std::string& ip, std::uint16_t port, const std::optional<std::string>& source = std::nullopt);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(const std::string& bytes);
  // The next answer; none when the server closed (or reset) first. A HEAD
  // answer has no body, whatever its length says.
  std::optional<Answer> read_answer(bool head = false);
  // Waits until the server closes the connection (a long safety limit only
  // keeps a broken test from hanging); true when it closed.
  bool wait_closed();
  std::uint16_t local_port() const;

 private:
  bool fill();  // reads more into buffer_; false at close
  int fd_ = -1;
  std::string buffer_;
};

// One request on its own connection.
std::optional<Answer> get(std::uint16_t port, const std::string& target, const std::string& host = "127.0.0.1");

}  // namespace phone_client
