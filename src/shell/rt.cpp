#include "shell/rt.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace rt {
namespace {

thread_local bool t_runtime_thread = false;

struct Runtime {
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ioc.get_executor()};
  asio::thread_pool blocking{4};
  std::vector<std::thread> threads;

  explicit Runtime(unsigned n) {
    threads.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        t_runtime_thread = true;
        ioc.run();
      });
    }
  }
};

std::mutex g_mutex;
unsigned g_threads = 0;
Runtime* g_runtime = nullptr;  // never freed: tasks may still run during static destruction
std::once_flag g_once;

Runtime& runtime() {
  std::call_once(g_once, [] {
    std::lock_guard lock(g_mutex);
    unsigned n = g_threads;
    if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
    g_runtime = new Runtime(n);
  });
  return *g_runtime;
}

}  // namespace

void configure(unsigned threads) {
  std::lock_guard lock(g_mutex);
  g_threads = threads;
}

asio::io_context& io() {
  return runtime().ioc;
}

asio::thread_pool& blocking_pool() {
  return runtime().blocking;
}

bool inside() {
  return t_runtime_thread;
}

void shutdown() {
  Runtime& r = runtime();
  r.guard.reset();
  r.ioc.stop();
  for (auto& t : r.threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  r.blocking.stop();
  r.blocking.join();
}

namespace detail {

void serve_until(const std::atomic<bool>& done) {
  // The completion may run on another runtime thread; poll so this thread
  // notices it without needing more work to arrive.
  t_runtime_thread = true;
  while (!done.load(std::memory_order_acquire) && !io().stopped()) {
    io().run_one_for(std::chrono::milliseconds(20));
  }
}

}  // namespace detail

}  // namespace rt
