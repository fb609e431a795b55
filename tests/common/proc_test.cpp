#include "common/proc.h"

#include <chrono>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Proc, runs_argv_without_a_shell_and_collects_both_streams) {
  // A shell would expand this; an argument list passes it as one literal word.
  const auto r = proc::run({"printf", "%s|", "$(echo hi) ; rm -rf /"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "$(echo hi) ; rm -rf /|");

  const auto e = proc::run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exit_code, 3);
  EXPECT_EQ(e->out, "out\n");
  EXPECT_EQ(e->err, "err\n");
}

TEST(Proc, feeds_standard_input) {
  proc::Options o;
  o.input = std::string(200000, 'a');  // more than a pipe buffer
  const auto r = proc::run({"wc", "-c"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::stol(r->out), 200000);
}

TEST(Proc, kills_a_child_past_its_time_limit_even_with_closed_outputs) {
  proc::Options o;
  // The limit leaves a busy machine time to start the shell and close its
  // outputs; the sleep outlasts it many times over, the bound lies between.
  o.timeout = 3s;
  const auto start = std::chrono::steady_clock::now();
  const auto r = proc::run({"sh", "-c", "exec >/dev/null 2>&1; exec sleep 300"}, o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(Proc, a_child_whose_end_cannot_be_learned_is_an_error_not_exit_code_zero) {
  // With SIGCHLD ignored the kernel reaps children itself, so waitpid never
  // hands over a status: an exit code of 3 must not come back as success.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  const auto r = proc::run({"sh", "-c", "exit 3"});
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_FALSE(r) << "exit code " << r->exit_code;
  EXPECT_EQ(r.error(), std::errc::no_child_process);
}

TEST(Proc, a_missing_program_is_an_error_not_an_exit_code) {
  EXPECT_FALSE(proc::run({"/nonexistent/sablewick-no-such-tool"}));
  EXPECT_FALSE(proc::run({}));
  EXPECT_FALSE(proc::find_in_path("sablewick-no-such-tool"));
  EXPECT_TRUE(proc::find_in_path("sh"));
}

}  // namespace

namespace {

TEST(Proc, a_child_that_stops_reading_does_not_kill_the_caller) {
  // Without care the unread input raises SIGPIPE in this process.
  proc::Options o;
  o.input = std::string(4 * 1024 * 1024, 'x');
  const auto r = proc::run({"sh", "-c", "exit 3"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 3);
}

}  // namespace

TEST(Proc, the_child_gets_no_descriptor_of_ours_beyond_its_three_streams) {
  // A socket or file left open without close-on-exec, as a listening server's may be.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto out = proc::run({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(leaked);
  ASSERT_TRUE(out);
  std::istringstream fds(out->out);
  std::set<std::string> seen;
  for (std::string fd; fds >> fd;)
    seen.insert(fd);
  EXPECT_FALSE(seen.contains(std::to_string(leaked))) << out->out;
  EXPECT_TRUE(seen.contains("0") && seen.contains("1") && seen.contains("2")) << out->out;
}
