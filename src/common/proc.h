// Runs an outside program from an argument list (never through a shell) and
// collects its output, within a time limit.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace proc {

struct Output {
  int exit_code = -1;      // the exit status, or -1 when a signal ended it
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // the limit ran out and the child was killed
  std::string out;         // standard output
  std::string err;         // standard error
};

struct Options {
  std::chrono::milliseconds timeout{10'000};
  std::optional<std::string> input;           // written to standard input, which is then closed
  std::size_t max_output = 16 * 1024 * 1024;  // bytes kept per stream; the rest is read and dropped
};

// Starts argv[0] (looked up on PATH when it holds no slash) with argv[1..].
// Fails when the program cannot be started at all, or when how it ended
// cannot be learned (its status was taken by someone else).
std::expected<Output, std::error_code> run(const std::vector<std::string>& argv, const Options& options = {});

// How a started child is tied to us.
struct StartOptions {
  // The kernel sends the child SIGKILL when the thread that started it ends
  // (with the process, when that thread lives as long): a child that must not
  // outlive a crash of ours is started from one long-lived thread.
  bool die_with_parent = false;
  // The child leads a process group of its own (its id is the group's), so
  // that the whole group can be signalled at once.
  bool own_group = false;
};

// Starts argv[0] without waiting for it: its standard input, output and error
// on the given descriptors (-1: /dev/null), no other descriptor of ours, the
// environment inherited. Answers the child's process id; the caller reaps it.
std::expected<pid_t, std::error_code> start(const std::vector<std::string>& argv,
                                            const std::array<int, 3>& streams = {-1, -1, -1},
                                            const StartOptions& options = {});

// The full path of a program found on PATH, if any.
std::optional<std::string> find_in_path(const std::string& name);

// The first regular executable file of that name in the given folders, in
// their order. Nothing for an empty name or one with a "/".
std::optional<std::string> find_in_path(const std::string& name,
                                        const std::vector<std::filesystem::path>& folders);

}  // namespace proc
