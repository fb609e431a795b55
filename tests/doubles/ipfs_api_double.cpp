#include "doubles/ipfs_api_double.h"

#include <sys/socket.h>

namespace doubles {

std::vector<std::string> IpfsApiDouble::requests() const {
  std::vector<std::string> out;
  for (const auto& head : heads()) {
    const auto first = head.substr(0, head.find("\r\n"));
    out.push_back(first.substr(0, first.rfind(' ')));
  }
  return out;
}

std::vector<std::string> IpfsApiDouble::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void IpfsApiDouble::serve(int fd) {
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return release(fd);
    head.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  if (silent_) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return release(fd);
  }
  const std::size_t announced = body_.size() + (how_ == Body::whole ? 0 : 1);
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status_) +
      " Scripted\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(announced) +
      "\r\nConnection: close\r\n\r\n" + body_;
  for (std::size_t sent = 0; sent < answer.size();) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return release(fd);
    sent += static_cast<std::size_t>(n);
  }
  if (how_ == Body::stalled) {
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  release(fd);
}

}  // namespace doubles
