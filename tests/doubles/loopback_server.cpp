/*
 * Accepts connections on one thread and runs serve() for each on a thread of its own. The
 * listening socket is bound in the constructor, so port() is valid before start(). mutex_ guards
 * the stop flag and the open descriptors, and wake_ ends the pauses early when the server stops.
 */
#include "doubles/loopback_server.h"

#include <algorithm>
#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/testing.h"

namespace doubles {

void send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

LoopbackServer::LoopbackServer() {
  // A client that hangs up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = testing_support::bind_loopback(&port_, true);
}

LoopbackServer::~LoopbackServer() {
  stop();
  ::close(listen_fd_);
}

void LoopbackServer::start() {
  acceptor_ = std::thread([this] { accept_loop(); });
}

void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  wake_.notify_all();
  // The acceptor goes first, so workers_ cannot grow during the loop below. The lock is already
  // free here, since workers need it in release().
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_)
    w.join();
  workers_.clear();
}

bool LoopbackServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

bool LoopbackServer::pause_until(std::chrono::milliseconds d, const std::function<bool()>& ready) {
  std::unique_lock lock(mutex_);
  // Runs ready() with mutex_ held, so it must not call stopping() or wake(). Running out of time
  // also returns true.
  wake_.wait_for(lock, d, [&] { return stopping_ || ready(); });
  return !stopping_;
}

void LoopbackServer::wake() {
  // Taking the lock orders the change before any waiter's next check.
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

bool LoopbackServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void LoopbackServer::release(int fd) {
  std::lock_guard lock(mutex_);
  // Forgotten and closed under one lock, so stop() cannot shut down a reused descriptor number.
  std::erase(open_fds_, fd);
  ::close(fd);
}

void LoopbackServer::accept_loop() {
  for (;;) {
    if (stopping()) return;
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // stop() may have gone through open_fds_ since the accept, and would have missed this
    // connection.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

}  // namespace doubles
