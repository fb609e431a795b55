// The slowest LAN request while the log falls due for compaction, with 10,000
// and 100,000 sale chunks behind 5,000 nonce lines that have just expired.
// Each request takes the store lock and uses up one nonce, one after another,
// until the log is compacted; "in request" compacts inside the request that
// finds it due, "aside" hands it to a worker that holds the lock only to plan,
// to see how far the log grew while it built, and to put the new file in (as
// the LAN server state does on its pool).
// Prints the median of the slowest request over the rounds.
//   taskset -c 10,11 build/bench/bench/lan_compact_bench [rounds, default 3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/core.h"
#include "lan/lan_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lan_store::LanStore;

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr int kNonces = 5'000;

std::string hex(unsigned n, int width) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%0*x", width, n);
  return buf;
}

std::string log_of(int chunks) {
  std::string text;
  for (int c = 0; c < chunks; ++c) {
    Json entries = Json::array();
    for (int e = 0; e < 3; ++e)
      entries.push_back(Json{{"id", hex(c * 3 + e, 32)},
                             {"kind", "sale"},
                             {"origin", "dev" + std::to_string(c % 50)},
                             {"seq", c},
                             {"ts", kNow},
                             {"data", {{"item", "아메리카노"}, {"qty", 2}, {"sats", 450000}}}});
    text += Json{{"t", "c"}, {"chunkId", hex(c, 64)}, {"deviceId", "dev" + std::to_string(c % 50)},
                 {"entries", entries}}
                .dump();
    text += '\n';
  }
  for (int i = 0; i < kNonces; ++i) {
    text += Json{{"t", "n"}, {"n", hex(0x10000000u + i, 32)}, {"at", kNow}, {"x", kNow + 1}, {"d", "dev1"}}.dump();
    text += '\n';
  }
  return text;
}

void write_whole(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
}

// One worker running handed-over jobs in order.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The longest wait for the store lock of any request, in milliseconds.
double worst_wait = 0;

// The slowest request, in milliseconds, until the log is compacted.
double slowest_request(const fs::path& dir, bool aside) {
  auto opened = LanStore::open(dir, kNow);
  if (!opened) std::abort();
  LanStore store = std::move(*opened);
  std::mutex store_mutex;
  std::atomic<bool> compacting{false};
  Worker worker;
  if (aside) {
    store.set_compaction_scheduler([&](std::int64_t at) {
      if (compacting.exchange(true)) return;
      worker.post([&, at] {
        std::optional<lan_store::CompactionPlan> plan;
        {
          std::lock_guard lock(store_mutex);
          plan = store.plan_compaction(at);
        }
        lan_store::OldLog old;  // closed after the lock is left, as the server does
        bool built = plan && LanStore::build_compacted(*plan);
        if (built) {
          std::optional<std::size_t> length;
          {
            std::lock_guard lock(store_mutex);
            length = store.planned_length(*plan);
          }
          built = !length || LanStore::catch_up(*plan, *length);
        }
        if (built) {
          std::lock_guard lock(store_mutex);
          auto finished = store.finish_compaction(*plan);
          if (!finished) std::abort();
          old = std::move(*finished);
        }
        compacting = false;
      });
    });
  }
  double worst = 0;
  for (unsigned n = 0;; ++n) {
    const auto t0 = Clock::now();
    bool done = false;
    {
      std::lock_guard lock(store_mutex);
      worst_wait = std::max(worst_wait, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!store.use_nonce(hex(n, 32), "dev2", kNow + 10, kNow + 600'000)) std::abort();
      done = store.stale_lines() == 0;
    }
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (done && n >= 100) break;
    if (n > 2'000'000) std::abort();
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const fs::path base = fs::absolute(argv[0]).parent_path() / "lan_compact_bench.d";
  for (const int chunks : {10'000, 100'000}) {
    const std::string log = log_of(chunks);
    for (const bool aside : {false, true}) {
      std::vector<double> worst, waits;
      for (int r = 0; r < rounds; ++r) {
        worst_wait = 0;
        fs::remove_all(base);
        fs::create_directories(base);
        write_whole(base / lan_store::kLogName, log);
        worst.push_back(slowest_request(base, aside));
        waits.push_back(worst_wait);
      }
      std::sort(worst.begin(), worst.end());
      std::sort(waits.begin(), waits.end());
      std::printf("%7d chunks  %-10s slowest request median %8.1f ms  (rounds:", chunks,
                  aside ? "aside" : "in request", worst[worst.size() / 2]);
      for (double w : worst) std::printf(" %.1f", w);
      std::printf("), longest lock wait median %.1f ms\n", waits[waits.size() / 2]);
    }
  }
  fs::remove_all(base);
  return 0;
}
