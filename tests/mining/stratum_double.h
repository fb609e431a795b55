// A stratum pool on 127.0.0.1, enough for a miner to log in: it answers
// "mining.subscribe" and "mining.authorize" JSON lines and keeps what each
// authorize carried, so a test can see the pool, the user and the password of
// a miner's command line arrive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/core.h"

namespace mining_testing {

class StratumDouble {
 public:
  StratumDouble();
  ~StratumDouble();
  StratumDouble(const StratumDouble&) = delete;
  StratumDouble& operator=(const StratumDouble&) = delete;

  std::uint16_t port() const { return port_; }

  // The params of the first authorize, once one came within `limit`.
  std::optional<Json> wait_for_login(std::chrono::seconds limit);
  // Every method name received, in order.
  std::vector<std::string> methods();

 private:
  void serve();
  void talk(int fd);

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> methods_;
  std::vector<Json> logins_;
  std::thread thread_;
};

}  // namespace mining_testing
