// One slow call shared by everyone who asks for it at the same time: the first
// caller runs it, callers arriving while it runs wait for its outcome instead
// of starting their own, and the next caller after it ended runs it afresh.
// Nothing is remembered between runs, so a failure is never served later.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "shell/rt.h"

namespace server {

template <class T>
class JoinedCall {
 public:
  // `start` makes the call's task; it is used only when no run is under way.
  // A run that throws makes every caller of that run throw the same.
  rt::Task<T> run(std::function<rt::Task<T>()> start) {
    auto seat = std::make_shared<Seat>();
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      if (running_) {
        waiting_.push_back(seat);
      } else {
        running_ = true;
        first = true;
      }
    }
    if (!first) {
      co_await seat->woken.wait();
      if (seat->failure) std::rethrow_exception(seat->failure);
      co_return std::move(*seat->value);
    }
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace(co_await start());
    } catch (...) {
      failure = std::current_exception();
    }
    std::vector<std::shared_ptr<Seat>> joined;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      joined.swap(waiting_);
    }
    for (const auto& other : joined) {
      if (failure)
        other->failure = failure;
      else
        other->value.emplace(*value);
      other->woken.wake();
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }

  // How many callers wait on the run under way.
  std::size_t joined() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  struct Seat {
    rt::detail::Wakeup woken;
    std::optional<T> value;
    std::exception_ptr failure;
  };
  std::mutex mutex_;
  bool running_ = false;
  std::vector<std::shared_ptr<Seat>> waiting_;
};

}  // namespace server
