#include "shell/rt.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

namespace {

TEST(Rt, semaphore_admits_four_and_serves_waiters_in_order) {
  rt::Semaphore sem(4);
  std::mutex m;
  std::vector<int> order;
  int inside = 0, most = 0;
  std::vector<rt::Task<int>> jobs;
  for (int i = 0; i < 10; ++i) {
    jobs.push_back([](rt::Semaphore& s, std::mutex& mu, std::vector<int>& ord, int& in, int& mx,
                      int id) -> rt::Task<int> {
      auto permit = co_await s.acquire();
      {
        std::lock_guard l(mu);
        ord.push_back(id);
        mx = std::max(mx, ++in);
      }
      // Long enough that every job is in line before the first lets go, however
      // slowly a busy machine starts them.
      co_await answer_after(std::chrono::seconds(1), 0);
      {
        std::lock_guard l(mu);
        --in;
      }
      co_return id;
    }(sem, m, order, inside, most, i));
  }
  const auto ids = rt::block(rt::when_all(std::move(jobs)));
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));  // answers in the order given
  EXPECT_EQ(most, 4);
  EXPECT_EQ(order, ids);  // first come, first served
  EXPECT_EQ(sem.available(), 4u);
}

TEST(Rt, when_all_runs_tasks_concurrently) {
  std::vector<rt::Task<int>> jobs;
  for (int i = 0; i < 20; ++i)
    jobs.push_back(answer_after(std::chrono::seconds(1), i));
  const auto start = std::chrono::steady_clock::now();
  const auto r = rt::block(rt::when_all(std::move(jobs)));
  // One after another they would take 20 s; together a little over one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.size(), 20u);
  EXPECT_EQ(r[19], 19);
  EXPECT_TRUE(rt::block(rt::when_all(std::vector<rt::Task<int>>{})).empty());
}

}  // namespace

namespace {

TEST(Rt, blocking_jobs_may_own_heap_data) {
  // An owning capture must be destroyed exactly once (the sanitizer build aborts otherwise).
  std::string big(1000, 'x');
  const auto n = rt::block([](std::string s) -> rt::Task<std::size_t> {
    auto job = [s = std::move(s)] { return s.size(); };
    co_return co_await rt::blocking(std::move(job));
  }(std::move(big)));
  EXPECT_EQ(n, 1000u);
}

}  // namespace

namespace {

// Counts long waits that have begun, so a test waits for the event itself.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void arrive() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
  }
};

// Lets the held jobs go on every way out of a test, failed assertions included.
struct Release {
  std::promise<void> promise;
  std::shared_future<void> gate = promise.get_future().share();
  ~Release() { promise.set_value(); }
};

rt::Task<void> wait_long(std::shared_future<void> gate, std::shared_ptr<Arrivals> arrivals) {
  auto job = [gate, arrivals] {
    arrivals->arrive();
    gate.wait();  // a child that runs for minutes
  };
  co_await rt::waiting(std::move(job));
}

rt::Task<int> quick_blocking_job() {
  auto job = [] { return 5; };
  co_return co_await rt::blocking(std::move(job));
}

TEST(Rt, quick_blocking_work_is_not_queued_behind_long_waits) {
  // Twice as many long waits as the quick pool has threads: each gets a
  // thread of its own, and quick work still finds the pool free.
  constexpr int kLong = 8;
  // Shared with the jobs: a failed run leaves some still to begin.
  auto arrivals = std::make_shared<Arrivals>();
  std::vector<std::future<void>> held;
  {
    Release release;
    for (int i = 0; i < kLong; ++i)
      held.push_back(boost::asio::co_spawn(rt::io(), wait_long(release.gate, arrivals), boost::asio::use_future));
    ASSERT_TRUE(arrivals->wait_for_count(kLong)) << "only " << arrivals->count << " long waits began";
    auto quick = boost::asio::co_spawn(rt::io(), quick_blocking_job(), boost::asio::use_future);
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the quick job waited behind the long ones";
    EXPECT_EQ(quick.get(), 5);
  }
  for (auto& h : held)
    h.get();
}

TEST(Rt, waiting_answers_the_jobs_result_or_rethrows_its_failure) {
  const auto answer = rt::block([]() -> rt::Task<std::pair<bool, int>> {
    auto job = [] { return std::pair{rt::inside(), 9}; };
    co_return co_await rt::waiting(std::move(job));
  }());
  EXPECT_EQ(answer, (std::pair{false, 9}));
  const auto thrown = rt::block([]() -> rt::Task<std::string> {
    auto job = []() -> int { throw std::runtime_error("child vanished"); };
    try {
      (void)co_await rt::waiting(std::move(job));
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no throw";
  }());
  EXPECT_EQ(thrown, "child vanished");
}

}  // namespace
