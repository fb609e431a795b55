#include "shell/rt.h"

#include <chrono>
#include <condition_variable>
#include <deque>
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

// The waiting threads: started when every one is busy, ended after a while idle.
constexpr auto kWaitingIdleEnd = std::chrono::seconds(30);

struct Waiting {
  std::mutex mutex;
  std::condition_variable more;
  std::deque<std::move_only_function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads in wait; a queued job beyond these starts a thread
};

Waiting& waiting_state() {
  static Waiting* w = new Waiting;  // never freed: detached threads may outlive static destruction
  return *w;
}

void waiting_loop(Waiting& w) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    ++w.idle;
    const bool got = w.more.wait_for(lock, kWaitingIdleEnd, [&] { return !w.jobs.empty(); });
    --w.idle;
    if (!got) {
      --w.threads;
      return;
    }
    auto job = std::move(w.jobs.front());
    w.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the job answers its own failures
    }
    job = nullptr;  // what the job holds goes before the next wait
    lock.lock();
  }
}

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

void post_waiting(std::move_only_function<void()> job) {
  Waiting& w = waiting_state();
  std::lock_guard lock(w.mutex);
  w.jobs.push_back(std::move(job));
  // Idle threads count only once they are woken, so two jobs posted at once
  // against one idle thread start a second thread rather than queue.
  if (w.jobs.size() > w.idle && w.threads < kMaxWaitingThreads) {
    ++w.threads;
    std::thread([&w] { waiting_loop(w); }).detach();
  } else {
    w.more.notify_one();
  }
}

std::size_t waiting_threads() {
  Waiting& w = waiting_state();
  std::lock_guard lock(w.mutex);
  return w.threads;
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

void spawn(Task<void> task) {
  asio::co_spawn(io(), std::move(task), asio::detached);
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
