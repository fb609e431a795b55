// A program that never hands over a window system (every test program but
// the GTK loop's own test): the windows' calls answer as on a machine with no
// display, and nothing waits for a loop that will never run.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/lib.h"

namespace {

using namespace std::chrono_literals;

TEST(NoWindowSystem, a_step_for_the_gtk_thread_is_dropped_at_once) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  app::on_main([done] { done->set_value(true); });
  done.reset();
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "the step is still held";
  EXPECT_THROW((void)answer.get(), std::future_error) << "the step ran";
}

TEST(NoWindowSystem, the_owner_is_never_asked_and_the_answer_is_no) {
  EXPECT_FALSE(app::confirm("확인", "보낼까요?"));
}

TEST(NoWindowSystem, opening_the_main_window_fails_with_a_sentence) {
  const auto opened = app::open_main();
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
}

TEST(NoWindowSystem, there_are_no_windows_and_no_tray) {
  EXPECT_FALSE(app::create_window(app::main_window_config()));
  EXPECT_FALSE(app::has_window("main"));
  EXPECT_FALSE(app::open_window("main"));
  EXPECT_FALSE(app::show_tray(app::TraySpec{}));
  EXPECT_FALSE(app::has_tray());
  EXPECT_FALSE(app::on_gtk_thread());
}

// A close request is still recorded (the quit page reads it), though no
// window can come up for it.
TEST(NoWindowSystem, a_close_request_is_recorded_once) {
  app::request_close();
  EXPECT_TRUE(app::take_close_request());
  EXPECT_FALSE(app::take_close_request());
}

}  // namespace
