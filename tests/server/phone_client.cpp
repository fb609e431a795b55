/*
 * Opens a blocking IPv4 TCP connection, writes raw request bytes and cuts answers out of a receive
 * buffer. read_answer calls fill() until buffer_ holds a whole head, then a whole body, and
 * removes just those bytes, so the start of a following answer stays for the next call. A closed
 * or reset connection ends reading quietly, while a timeout or a short status line throws.
 */
#include "phone_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace phone_client {

namespace {

// Only a safety net against a hung test; no test relies on it passing quickly.
constexpr int kSafetySeconds = 60;

// Takes dotted IPv4 text only: inet_pton looks up no names, so "localhost" throws here.
sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  return addr;
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 0x7f can be; hence the
  // unsigned char parameter.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> Answer::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

Connection::Connection(const std::string& ip, std::uint16_t port, const std::optional<std::string>& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  // The limit bounds each single blocking call, not a whole answer: a server that keeps trickling
  // bytes does not trip it.
  timeval limit{kSafetySeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (source) {
    // Port 0 lets the kernel pick a free port; only the source address is fixed.
    const sockaddr_in from = address_of(*source, 0);
    // A constructor that throws gets no destructor call, so the failure branch closes the socket
    // itself.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind " + *source);
    }
  }
  const sockaddr_in to = address_of(ip, port);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect");
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send");
    sent += static_cast<std::size_t>(n);
  }
}

bool Connection::fill() {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // An expired receive limit shows up as EAGAIN; throwing keeps a silent server apart from a
    // closed one.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("safety limit passed");
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<Answer> Connection::read_answer(bool head) {
  std::size_t end = 0;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  const std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  Answer answer;
  std::size_t line_end = head_text.find("\r\n");
  const std::string status_line = head_text.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters; the code's three digits start at index 9.
  if (status_line.size() < 12) throw std::runtime_error("bad status line: " + status_line);
  answer.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head_text.find("\r\n", start);
    const std::string line = head_text.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  if (head) return answer;
  // Without a Content-Length the body counts as empty; chunked bodies are not decoded.
  const std::size_t length = std::stoul(answer.header("content-length").value_or("0"));
  while (buffer_.size() < length)
    if (!fill()) return std::nullopt;
  answer.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return answer;
}

bool Connection::wait_closed() {
  for (;;) {
    // Bytes that still arrive are read and kept in buffer_; only the close or the limit ends the
    // loop.
    try {
      if (!fill()) return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
}

std::uint16_t Connection::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::optional<Answer> get(std::uint16_t port, const std::string& target, const std::string& host) {
  Connection c("127.0.0.1", port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  return c.read_answer();
}

}  // namespace phone_client
