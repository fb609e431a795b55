#include "shell/rt.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace rt {
namespace {

thread_local bool t_runtime_thread = false;

constexpr unsigned kDefaultThreads = 2;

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
    if (n == 0) n = kDefaultThreads;
    g_runtime = new Runtime(n);
  });
  return *g_runtime;
}

}  // namespace

Task<Semaphore::Permit> Semaphore::acquire() {
  std::shared_ptr<detail::Wakeup> turn;
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      co_return Permit(this);
    }
    turn = std::make_shared<detail::Wakeup>();
    waiters_.push_back(turn);
  }
  // release() hands its permit straight to the first waiter.
  co_await turn->wait();
  co_return Permit(this);
}

std::size_t Semaphore::available() {
  std::lock_guard lock(mutex_);
  return free_;
}

void Semaphore::release() {
  std::shared_ptr<detail::Wakeup> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++free_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->wake();
}

Task<void> sleep(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  boost::system::error_code ignored;  // only a shut-down runtime cancels it
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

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

Task<void> Wakeup::wait() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto ex = asio::get_associated_executor(handler, io().get_executor());
        std::move_only_function<void()> resume = [h = std::move(handler), ex]() mutable {
          asio::post(ex, std::move(h));
        };
        std::unique_lock lock(mutex_);
        if (woken_) {
          lock.unlock();
          resume();
        } else {
          resume_ = std::move(resume);
        }
      },
      asio::use_awaitable);
}

void Wakeup::wake() {
  std::move_only_function<void()> resume;
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
    resume = std::move(resume_);
  }
  if (resume) resume();
}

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
