// Cutting a store's writer short as a crash would. Header only.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "support/file_calls.h"

namespace testing_support {

// Runs `step` in a child process whose store takes its file calls through
// `install`, killed (SIGKILL) at file call `at`, after writing half of that
// call's bytes when `tear`. Answers whether the step ran to its end first.
inline bool killed_at(file_ops::Ops* (*install)(file_ops::Ops*), const std::function<void()>& step, long at,
                      bool tear) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    LoggingOps killing([at, tear](long number, const std::string& op, const std::filesystem::path&,
                                  std::string_view bytes, int fd) -> std::optional<long> {
      if (number != at) return std::nullopt;
      if (tear && op == "write" && bytes.size() > 1)
        (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
      ::raise(SIGKILL);
      return std::nullopt;
    });
    install(&killing);
    step();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << at << ": " << status;
  return false;
}

}  // namespace testing_support
