#include "doubles/electrum_double.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace doubles {
namespace {

constexpr std::size_t kMaxLine = std::size_t{1} << 20;

int listen_loopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("electrum double: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("electrum double: bind");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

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
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = listen_loopback(&port_);
  if (::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("electrum double: listen");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

ElectrumDouble::~ElectrumDouble() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_)
    w.join();
  ::close(listen_fd_);
}

void ElectrumDouble::on(const std::string& method, ElectrumReply reply) {
  std::lock_guard lock(mutex_);
  script_[method] = std::move(reply);
}

std::vector<std::string> ElectrumDouble::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ElectrumDouble::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

void ElectrumDouble::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void ElectrumDouble::serve(int fd) {
  auto done = [&] {
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  std::string line;
  char buf[4096];
  while (line.find('\n') == std::string::npos && line.size() < kMaxLine) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return done();
    line.append(buf, static_cast<std::size_t>(n));
  }
  line.resize(std::min(line.size(), line.find('\n') + 1));
  std::string method;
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
  if (!pause(reply.delay) || reply.close_without_answer) return done();
  if (reply.silent) {
    // Until the client gives up and closes, or the double stops.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return done();
  }
  send_all(fd, reply.raw);
  done();
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  const int fd = listen_loopback(&port);
  ::close(fd);
  return port;
}

}  // namespace doubles
