// Waiting for a task with a limit: the runtime's one way to give up on a
// slow answer without stopping the work behind it.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "shell/rt.h"

namespace rt {

// The job's result, or none when `limit` passed first (or the job threw). The
// job is not stopped: it finishes on its own and its late result is dropped,
// so it must own everything it uses. The timer ends with the job, so nothing
// waits out the limit after an early answer.
template <class T>
Task<std::optional<T>> within(Task<T> job, std::chrono::milliseconds limit) {
  struct State {
    std::mutex mutex;
    bool settled = false;
    std::optional<T> value;
    std::optional<asio::steady_timer> timer;
    detail::Wakeup done;
  };
  auto state = std::make_shared<State>();
  auto settle = [](const std::shared_ptr<State>& s, std::optional<T> v) {
    {
      std::lock_guard lock(s->mutex);
      if (s->settled) return;
      s->settled = true;
      s->value = std::move(v);
      if (s->timer) s->timer->cancel();
    }
    s->done.wake();
  };
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lock(state->mutex);
    state->timer.emplace(ex, limit);
    state->timer->async_wait([state, settle](boost::system::error_code ec) {
      if (!ec) settle(state, std::nullopt);
    });
  }
  asio::co_spawn(ex, std::move(job), [state, settle](std::exception_ptr e, T value) {
    if (e) {
      settle(state, std::nullopt);
    } else {
      settle(state, std::optional<T>(std::move(value)));
    }
  });
  co_await state->done.wait();
  std::lock_guard lock(state->mutex);
  co_return std::move(state->value);
}

}  // namespace rt
