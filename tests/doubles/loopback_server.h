// What the doubles share: a TCP server on a free 127.0.0.1 port that hands each
// accepted connection to its own thread, and on destruction wakes every delay,
// shuts the open connections and joins those threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace doubles {

// Writes the whole text to the socket; stops quietly when the peer has gone.
void send_all(int fd, const std::string& text);

class LoopbackServer {
 public:
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }

 protected:
  // Listens at once, but accepts only after start().
  LoopbackServer();

  // Called last in the derived constructor, and stop() first in the derived
  // destructor: serve() must never run on a half-built or half-destroyed object.
  void start();
  void stop();

  bool pause(std::chrono::milliseconds d);  // false when the server is stopping
  // Like pause(), but ends as soon as `ready` holds. It is checked under the
  // server's lock; whoever changes what it reads calls wake() afterwards.
  bool pause_until(std::chrono::milliseconds d, const std::function<bool()>& ready);
  void wake();
  bool stopping() const;
  // Ends a connection serve() was given; every way out of serve() calls it once.
  void release(int fd);

 private:
  virtual void serve(int fd) = 0;
  void accept_loop();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace doubles
