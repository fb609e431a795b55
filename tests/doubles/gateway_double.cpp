/*
 * Serves scripted HTTP answers over plain sockets: serve() reads a request head, logs it, copies
 * the answer for its path, and sends head, body and filler in turn. mutex_ guards scripts, log and
 * released_; it is not held while serve() waits, because the wait's condition takes it.
 */
#include "doubles/gateway_double.h"

#include <sys/socket.h>

#include <strings.h>

namespace doubles {

void GatewayDouble::script(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(answer);
}

void GatewayDouble::release_held() {
  {
    std::lock_guard lock(mutex_);
    // Never set back, so a held answer requested later goes out at once.
    released_ = true;
  }
  wake();
}

std::vector<std::string> GatewayDouble::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void GatewayDouble::serve(int fd) {
  std::string data;
  char buf[1 << 14];
  while (data.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return release(fd);
    data.append(buf, static_cast<std::size_t>(n));
  }
  const std::string first = data.substr(0, data.find("\r\n"));
  const std::string method = first.substr(0, first.find(' '));
  const auto from = first.find(' ') + 1;
  // For "GET /ipfs/Qm HTTP/1.1" the target starts at 4 and the last space is at 12, which leaves
  // the eight characters "/ipfs/Qm".
  const std::string target = first.substr(from, first.rfind(' ') - from);
  Answer answer;
  answer.status = 404;
  answer.headers = {"Content-Type: text/plain", "Content-Length: 9"};
  answer.body = "not found";
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(method + " " + target);
    if (const auto it = scripts_.find(target); it != scripts_.end()) answer = it->second;
  }
  if (answer.held) {
    const bool go = pause_until(std::chrono::hours(1), [this] {
      std::lock_guard lock(mutex_);
      return released_;
    });
    if (!go) return release(fd);
  }
  if (answer.silent) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return release(fd);
  }
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
  const bool get = method == "GET";
  for (const auto& line : answer.headers) {
    const bool length = line.size() >= 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0;
    // Dropped here so the length is not sent twice: a GET for a 5-byte body with 100000 bytes of
    // filler announces 100005. A HEAD keeps the scripted field.
    if (!(get && answer.own_length && length)) out += line + "\r\n";
  }
  if (get && answer.own_length)
    out += "Content-Length: " + std::to_string(answer.body.size() + answer.filler) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (get) out += answer.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL makes a client that has left show up as a failed send, not as a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const std::string chunk(1 << 16, 'x');
  // Filler follows only a GET whose head and body went out whole. One 64 KiB chunk is reused, so
  // memory use does not grow with the length.
  for (std::uint64_t left = get && sent == out.size() ? answer.filler : 0; left > 0;) {
    const std::size_t size = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
    const ssize_t n = ::send(fd, chunk.data(), size, MSG_NOSIGNAL);
    if (n <= 0) break;
    left -= static_cast<std::uint64_t>(n);
  }
  release(fd);
}

}  // namespace doubles
