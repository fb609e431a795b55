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
  const std::string body = R"({"ID":"12D3KooWtest"})";
  const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                             " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  release(fd);
}

}  // namespace doubles
