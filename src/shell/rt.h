// The one task runtime: an Asio io_context served by a pool of threads, C++20
// coroutines for I/O, a separate pool for quick blocking work (hashing,
// archives, file writes) so that it never starves the I/O threads, and threads
// apart for long waits (children, outside servers) so that quick work never
// queues behind them.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace rt {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// Sets the number of runtime threads; only before the runtime is first used
// (tests use one thread to prove that nothing relies on a second). Zero means
// the default, two: the runtime's tasks mostly wait on I/O, and heavy work goes
// to the blocking pool. More threads only pass each step of a task between
// threads that have been asleep, and waking one costs more than a loopback
// exchange with the node on a busy or virtual machine.
void configure(unsigned threads);

// The global runtime, created on first use and kept for the life of the process.
asio::io_context& io();

// The pool for quick blocking work: hashing, archives, file writes, reading
// the system's state. Four threads; nothing here may wait on another program
// or on the network, or a window command would queue behind it.
asio::thread_pool& blocking_pool();

// Runs `job` on a thread for long waits: a child process, an outside server,
// anything that may take seconds or minutes. An idle waiting thread takes it,
// or a new one is started (up to kMaxWaitingThreads, then jobs queue); a
// thread left idle for a while ends. A job that throws is dropped quietly, so
// a job says its own failures.
inline constexpr std::size_t kMaxWaitingThreads = 64;
void post_waiting(std::move_only_function<void()> job);

// How many waiting threads exist now, busy or idle (for tests).
std::size_t waiting_threads();

// Whether the calling thread is one of the runtime's threads.
bool inside();

// Stops the runtime and joins its threads (process exit only).
void shutdown();

// Starts a coroutine as a task of its own on the runtime; nobody waits for it.
// The start of a Task<void>, what nearly every caller passes, is compiled once
// in rt.cpp: inline, each file that started one made Asio's start-up
// coroutine for it again.
void spawn(Task<void> task);
template <class Awaitable>
void spawn(Awaitable&& task) {
  asio::co_spawn(io(), std::forward<Awaitable>(task), asio::detached);
}

// Waits on the runtime's timer without holding a thread.
Task<void> sleep(std::chrono::milliseconds delay);

// Runs the task on a strand of its own. A Beast stream with a time limit
// serves its timer and its reads and writes on the stream's executor; with
// the runtime's several threads the task must run on that same strand, or the
// timer's close can meet the task's own last use of the socket.
template <class T>
Task<T> on_own_strand(Task<T> task) {
  co_return co_await asio::co_spawn(asio::make_strand(io()), std::move(task), asio::use_awaitable);
}

// Runs `fn` on the blocking pool and resumes the awaiting coroutine with its result.
// Name the job before awaiting (`auto job = [...]{...}; co_await blocking(std::move(job));`):
// GCC 12 destroys a closure built inside a co_await expression twice.
template <class Fn>
auto blocking(Fn fn) -> Task<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  // The job stays in this frame and the pool's coroutine only borrows it: GCC 12
  // frees an owning init-capture of a coroutine lambda twice.
  auto run = [](Fn* f) -> Task<R> { co_return (*f)(); };
  co_return co_await asio::co_spawn(blocking_pool(), run(&fn), asio::use_awaitable);
}

namespace detail {

// Resumes one waiting coroutine from any thread, on the coroutine's own executor.
class Wakeup {
 public:
  // Completes at once when wake() already ran.
  Task<void> wait();
  void wake();

 private:
  std::mutex mutex_;
  bool woken_ = false;
  std::move_only_function<void()> resume_;
};

}  // namespace detail

// Runs the tasks concurrently and answers their results in the order given,
// once all have finished. A task that throws makes the whole wait throw, after
// the others have finished.
template <class T>
Task<std::vector<T>> when_all(std::vector<Task<T>> tasks) {
  struct State {
    std::mutex mutex;
    std::vector<std::optional<T>> results;
    std::exception_ptr failure;
    std::size_t left = 0;
    detail::Wakeup done;
  };
  if (tasks.empty()) co_return std::vector<T>{};
  auto state = std::make_shared<State>();
  state->results.resize(tasks.size());
  state->left = tasks.size();
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    asio::co_spawn(ex, std::move(tasks[i]), [state, i](std::exception_ptr e, T value) {
      bool last = false;
      {
        std::lock_guard lock(state->mutex);
        if (e) {
          if (!state->failure) state->failure = e;
        } else {
          state->results[i].emplace(std::move(value));
        }
        last = --state->left == 0;
      }
      if (last) state->done.wake();
    });
  }
  co_await state->done.wait();
  if (state->failure) std::rethrow_exception(state->failure);
  std::vector<T> out;
  out.reserve(state->results.size());
  for (auto& r : state->results)
    out.push_back(std::move(*r));
  co_return out;
}

// An asynchronous counting semaphore for coroutines: acquire() waits without
// holding a thread; waiters are served first come, first served.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : free_(permits) {}

  // Holds one permit until destroyed.
  class Permit {
   public:
    explicit Permit(Semaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (s_) s_->release();
    }

   private:
    Semaphore* s_;
  };

  Task<Permit> acquire();
  std::size_t available();

 private:
  void release();
  std::mutex mutex_;
  std::size_t free_;
  std::deque<std::shared_ptr<detail::Wakeup>> waiters_;
};

// Raised by block() when the job ended by throwing instead of returning.
struct JobAborted : std::runtime_error {
  JobAborted() : std::runtime_error("기다리던 일이 도중에 멈췄습니다") {}
};

namespace detail {

// Serves the runtime from the calling thread until `done` is set.
void serve_until(const std::atomic<bool>& done);

template <class T>
struct Slot {
  std::optional<T> value;
};
template <>
struct Slot<void> {
  std::optional<std::monostate> value;
};

}  // namespace detail

// Like blocking(), for a job that waits long: it runs on a waiting thread
// (post_waiting) and resumes the awaiting coroutine with its result, or
// rethrows what it threw. Name the job before awaiting, as for blocking().
template <class Fn>
auto waiting(Fn fn) -> Task<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  // Everything stays in this frame: the frame outlives the job, since it
  // resumes only once the job has woken it.
  detail::Slot<R> slot;
  std::exception_ptr failure;
  detail::Wakeup done;
  post_waiting([&fn, &slot, &failure, &done] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        slot.value.emplace();
      } else {
        slot.value.emplace(fn());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done.wake();
  });
  co_await done.wait();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot.value);
}

// Runs an asynchronous job to completion from synchronous code and returns its
// result. On a plain thread it waits on the runtime directly. On a runtime
// thread, where blocking could starve the very threads the job needs, it waits
// for a side thread that serves the runtime itself until the job is done, so
// even a one-thread runtime cannot deadlock. No time limit, no retry.
template <class T>
T block(Task<T> job) {
  if (!inside()) {
    auto fut = asio::co_spawn(io(), std::move(job), asio::use_future);
    try {
      return fut.get();
    } catch (...) {
      throw JobAborted();
    }
  }
  detail::Slot<T> slot;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
  std::thread side([&] {
    auto finish = [&](std::exception_ptr e, auto&&... v) {
      if (e) {
        failure = e;
      } else if constexpr (sizeof...(v) == 0) {
        slot.value.emplace();
      } else {
        slot.value.emplace(std::forward<decltype(v)>(v)...);
      }
      done.store(true, std::memory_order_release);
    };
    asio::co_spawn(io(), std::move(job), finish);
    detail::serve_until(done);
  });
  side.join();
  if (failure || !slot.value) throw JobAborted();
  if constexpr (!std::is_void_v<T>) return std::move(*slot.value);
}

}  // namespace rt
