/*
 * Runs a small pool server on a thread of its own: serve accepts one connection at a time and talk
 * answers it line by line, while the test reads what was recorded from its own thread. Both loops
 * poll the stop pipe beside their socket, so the destructor can end the thread from either. lock_
 * guards the recorded methods and logins, and changed_ wakes a test that waits for a login.
 */
#include "stratum_double.h"

#include <array>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/json.h"
#include "support/testing.h"

namespace mining_testing {

StratumDouble::StratumDouble() {
  listener_ = testing_support::bind_loopback(&port_, true);
  if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
  // Started last, because serve reads listener_ and stop_ without the lock.
  thread_ = std::thread([this] { serve(); });
}

StratumDouble::~StratumDouble() {
  const char c = 'x';
  // Nobody reads this byte, so the pipe stays readable: talk returns on it, then serve sees it
  // too. The descriptors are closed only after the join, as the thread uses them until then.
  [[maybe_unused]] const ssize_t k = ::write(stop_[1], &c, 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::optional<Json> StratumDouble::wait_for_login(std::chrono::seconds limit) {
  std::unique_lock lock(lock_);
  // The predicate is tested before waiting, so a login that came earlier is found at once.
  if (!changed_.wait_for(lock, limit, [&] { return !logins_.empty(); })) return std::nullopt;
  return logins_.front();
}

std::vector<std::string> StratumDouble::methods() {
  std::lock_guard lock(lock_);
  return methods_;
}

void StratumDouble::serve() {
  for (;;) {
    std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    talk(fd);
    ::close(fd);
  }
}

// One miner at a time, line by line; a line longer than a pool would take ends the talk.
void StratumDouble::talk(int fd) {
  std::string line;
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char c;
    if (::read(fd, &c, 1) != 1) return;
    if (c != '\n') {
      line.push_back(c);
      if (line.size() > 16 * 1024) return;
      continue;
    }
    // Exceptions are off: broken JSON gives a discarded value, which is no object and ends the
    // talk. A throw here would leave the thread and terminate the whole test program.
    const Json request = Json::parse(line, nullptr, false);
    line.clear();
    if (!request.is_object() || !request.contains("method")) return;
    const std::string method = request.value("method", "");
    Json answer = Json::object();
    answer["id"] = request.value("id", Json());
    if (method == "mining.subscribe") {
      answer["result"] = Json::array({Json::array(), "0000", 4});
    } else {
      // True for authorize, false for any other method.
      answer["result"] = method == "mining.authorize";
    }
    answer["error"] = nullptr;
    const std::string text = answer.dump() + "\n";
    // MSG_NOSIGNAL turns a miner that has hung up into an error return instead of a SIGPIPE.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
    std::lock_guard lock(lock_);
    // Recorded after the reply went out, so a request whose reply failed is not listed.
    methods_.push_back(method);
    if (method == "mining.authorize") logins_.push_back(request.value("params", Json()));
    changed_.notify_all();
  }
}

}  // namespace mining_testing
