#include "shell/rt.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace {

// The whole binary runs on a one-thread runtime: anything that silently needs
// a second runtime thread deadlocks here instead of in a shop.
const bool kOneThread = (rt::configure(1), true);

rt::Task<int> answer_after(std::chrono::milliseconds delay, int value) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return value;
}

rt::Task<int> throws_midway() {
  co_await answer_after(std::chrono::milliseconds(1), 0);
  throw std::runtime_error("node went away");
}

TEST(Rt, block_from_a_plain_thread_returns_the_jobs_result) {
  ASSERT_TRUE(kOneThread);
  EXPECT_FALSE(rt::inside());
  EXPECT_EQ(rt::block(answer_after(std::chrono::milliseconds(5), 42)), 42);
}

TEST(Rt, block_on_the_only_runtime_thread_does_not_deadlock) {
  // A task on the single runtime thread waits synchronously for another job
  // that needs the runtime's timers: the side thread must serve it.
  std::promise<int> result;
  rt::spawn([&]() -> rt::Task<void> {
    EXPECT_TRUE(rt::inside());
    result.set_value(rt::block(answer_after(std::chrono::milliseconds(10), 7)));
    co_return;
  });
  auto fut = result.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fut.get(), 7);
}

TEST(Rt, runtime_keeps_serving_other_tasks_while_a_task_blocks) {
  std::promise<void> other_ran;
  std::promise<int> blocked;
  rt::spawn([&]() -> rt::Task<void> {
    rt::spawn([&]() -> rt::Task<void> {
      other_ran.set_value();
      co_return;
    });
    blocked.set_value(rt::block(answer_after(std::chrono::milliseconds(50), 1)));
    co_return;
  });
  EXPECT_EQ(other_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(blocked.get_future().get(), 1);
}

TEST(Rt, a_job_that_throws_aborts_block_with_the_fixed_text) {
  try {
    (void)rt::block(throws_midway());
    FAIL() << "block returned";
  } catch (const rt::JobAborted& e) {
    EXPECT_STREQ(e.what(), "기다리던 일이 도중에 멈췄습니다");
  }
  // The same from inside the runtime.
  std::promise<std::string> seen;
  rt::spawn([&]() -> rt::Task<void> {
    try {
      (void)rt::block(throws_midway());
      seen.set_value("returned");
    } catch (const rt::JobAborted& e) {
      seen.set_value(e.what());
    }
    co_return;
  });
  EXPECT_EQ(seen.get_future().get(), "기다리던 일이 도중에 멈췄습니다");
}

TEST(Rt, blocking_work_runs_off_the_runtime_threads) {
  const auto on_pool =
      rt::block([]() -> rt::Task<bool> { co_return co_await rt::blocking([] { return rt::inside(); }); }());
  EXPECT_FALSE(on_pool);
}

}  // namespace
