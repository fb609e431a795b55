// The one task runtime: an Asio io_context served by a pool of threads, C++20
// coroutines for I/O, and a separate pool for blocking work (hashing, archives,
// waiting on children) so that it never starves the I/O threads.
#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace rt {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// Sets the number of runtime threads; only before the runtime is first used
// (tests use one thread to prove that nothing relies on a second). Zero means
// one per core, at least two.
void configure(unsigned threads);

// The global runtime, created on first use and kept for the life of the process.
asio::io_context& io();

// The pool for blocking work.
asio::thread_pool& blocking_pool();

// Whether the calling thread is one of the runtime's threads.
bool inside();

// Stops the runtime and joins its threads (process exit only).
void shutdown();

// Starts a coroutine as a task of its own on the runtime; nobody waits for it.
template <class Awaitable>
void spawn(Awaitable&& task) {
  asio::co_spawn(io(), std::forward<Awaitable>(task), asio::detached);
}

// Runs `fn` on the blocking pool and resumes the awaiting coroutine with its result.
template <class Fn>
auto blocking(Fn fn) -> Task<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  co_return co_await asio::co_spawn(
      blocking_pool(), [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); }, asio::use_awaitable);
}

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
