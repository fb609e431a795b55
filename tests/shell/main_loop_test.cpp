// Steps queued for the GTK thread once its loop has ended: nothing runs them
// any more, so a thread waiting on a step's answer must hear that the loop is
// gone rather than wait for ever (the runtime's threads are joined at exit,
// after the loop).
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/app_gtk.h"

namespace {

using namespace std::chrono_literals;

// A step that answers through a promise, as the window helpers' waits do.
std::pair<std::function<void()>, std::future<bool>> answering_step() {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  return {[done] { done->set_value(true); }, std::move(answer)};
}

bool broken(std::future<bool>& answer) {
  if (answer.wait_for(0s) != std::future_status::ready) return false;
  try {
    (void)answer.get();
    return false;
  } catch (const std::future_error& e) {
    return e.code() == std::future_errc::broken_promise;
  }
}

TEST(MainLoopEnd, steps_left_when_the_loop_ends_and_steps_queued_after_it_are_dropped) {
  // GTK's loop for this test alone: the program's other tests see no display.
  struct HandBack {
    app::WindowSystem& before = app::use_window_system(app::gtk_window_system());
    ~HandBack() { app::use_window_system(before); }
  } gtk;
  std::future<bool> left;
  std::future<bool> ran;
  auto [first, first_answer] = answering_step();
  ran = std::move(first_answer);
  app::on_main(std::move(first));
  app::on_main([&left] {
    // Queued while the loop dispatches, so it would run only in a later
    // round, which never comes: the loop ends with it waiting.
    auto [step, answer] = answering_step();
    left = std::move(answer);
    app::on_main(std::move(step));
    app::quit();
  });
  app::run();

  ASSERT_EQ(ran.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(ran.get()) << "a step queued before the end runs as before";
  ASSERT_TRUE(left.valid());
  EXPECT_TRUE(broken(left)) << "the step left waiting when the loop ended";

  auto [late, late_answer] = answering_step();
  app::on_main(std::move(late));
  EXPECT_TRUE(broken(late_answer)) << "a step queued after the end";
  // The owner's question waits on such a step; with the loop gone it is no.
  EXPECT_FALSE(app::confirm("확인", "보낼까요?"));
}

}  // namespace
