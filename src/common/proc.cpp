#include "common/proc.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proc {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void close_r() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void close_w() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  ~Pipe() {
    close_r();
    close_w();
  }
};

// A child that exits before reading all of its input must not take this
// process down with SIGPIPE: the signal is blocked on this thread for the write
// and a pending one is drained, leaving EPIPE as an ordinary error.
ssize_t write_no_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t k = ::write(fd, data.data(), data.size());
  const int saved = errno;
  if (k < 0 && saved == EPIPE) {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) > 0) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return k;
}

}  // namespace

std::optional<std::string> find_in_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path(const std::string& name,
                                        const std::vector<std::filesystem::path>& folders) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : folders) {
    const std::string candidate = (dir / name).string();
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

namespace {

// Starts argv with the given descriptors as its standard streams (-1:
// /dev/null), default signal handling, and no other descriptor of ours: a
// daemon that outlives us must not keep our listening sockets or files open.
std::expected<pid_t, std::error_code> spawn(const std::vector<std::string>& argv, const std::array<int, 3>& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    const int given = streams[static_cast<std::size_t>(fd)];
    if (given >= 0) {
      posix_spawn_file_actions_adddup2(&actions, given, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever the parent ignores or blocks.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return pid;
}

}  // namespace

namespace {

// posix_spawn cannot ask for a death signal, so a tied child is forked by
// hand. Between fork and exec the child only makes system calls: everything
// it needs is prepared before the fork. An exec failure comes back through a
// close-on-exec pipe as the errno value.
std::expected<pid_t, std::error_code> fork_tied(const std::vector<std::string>& argv,
                                                const std::array<int, 3>& streams,
                                                const StartOptions& options) {
  // The child cannot search PATH safely after the fork: it is done here.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path(program);
    if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    program = std::move(*found);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // /dev/null for the streams not given, opened now (open after fork is fine
  // too, but this way a failure is ours to report).
  std::array<int, 3> fds = streams;
  std::array<int, 3> opened{-1, -1, -1};
  for (std::size_t i = 0; i < 3; ++i) {
    if (fds[i] >= 0) continue;
    opened[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (opened[i] < 0) {
      const auto err = last_error();
      for (int fd : opened)
        if (fd >= 0) ::close(fd);
      return std::unexpected(err);
    }
    fds[i] = opened[i];
  }
  Pipe report;
  if (!report.open()) {
    const auto err = last_error();
    for (int fd : opened)
      if (fd >= 0) ::close(fd);
    return std::unexpected(err);
  }

  sigset_t all, old;
  sigfillset(&all);
  // No handler of ours may run in the child before exec.
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto die = [&](int err) {
      const int e = err;
      [[maybe_unused]] const ssize_t k = ::write(report.w, &e, sizeof e);
      ::_exit(127);
    };
    if (options.own_group && ::setpgid(0, 0) != 0) die(errno);
    if (options.die_with_parent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
      // The parent may have gone between fork and prctl: then nobody would
      // ever send the signal.
      if (::getppid() != parent) ::_exit(127);
    }
    // Streams: dup onto 0..2 by way of high numbers, so a given descriptor
    // that is itself 0..2 is not overwritten before it is used.
    int high[3];
    for (int i = 0; i < 3; ++i) {
      high[i] = ::fcntl(fds[static_cast<std::size_t>(i)], F_DUPFD_CLOEXEC, 3);
      if (high[i] < 0) die(errno);
    }
    for (int i = 0; i < 3; ++i) {
      if (::dup2(high[i], i) < 0) die(errno);
    }
    // Default handling and an empty mask, whatever the parent ignores or blocks.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      ::signal(sig, SIG_DFL);
    }
    // Nothing of ours beyond the three streams and the report pipe, which
    // closes by itself on exec.
    if (report.w > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(report.w - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(report.w + 1), ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), args.data(), environ);
    die(errno);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (int fd : opened)
    if (fd >= 0) ::close(fd);
  if (pid < 0) return std::unexpected(std::error_code(fork_errno, std::system_category()));
  report.close_w();
  int child_errno = 0;
  ssize_t k;
  do {
    k = ::read(report.r, &child_errno, sizeof child_errno);
  } while (k < 0 && errno == EINTR);
  if (k == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_errno, std::system_category()));
  }
  // The pipe closed on exec: the child has its group and its death signal by now.
  return pid;
}

}  // namespace

std::expected<pid_t, std::error_code> start(const std::vector<std::string>& argv,
                                            const std::array<int, 3>& streams, const StartOptions& options) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (options.die_with_parent || options.own_group) return fork_tied(argv, streams, options);
  return spawn(argv, streams);
}

std::expected<Output, std::error_code> run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(last_error());

  const std::array<int, 3> streams{in.r, out.w, err.w};
  const auto spawned = spawn(argv, streams);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  in.close_r();
  out.close_w();
  err.close_w();

  Output result;
  std::string_view pending_input = options.input ? std::string_view(*options.input) : std::string_view();
  if (!options.input) in.close_w();
  if (in.w >= 0) ::fcntl(in.w, F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::array<char, 16 * 1024> buf{};
  while (out.r >= 0 || err.r >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) fds[n++] = {in.w, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    const int ready = ::poll(fds.data(), n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.w) {
        const ssize_t k = write_no_sigpipe(in.w, pending_input);
        if (k > 0) pending_input.remove_prefix(static_cast<std::size_t>(k));
        if (k < 0 && errno != EAGAIN && errno != EINTR) pending_input = {};
        if (pending_input.empty()) in.close_w();
        continue;
      }
      const bool is_out = fds[i].fd == out.r;
      const ssize_t k = ::read(fds[i].fd, buf.data(), buf.size());
      if (k > 0) {
        std::string& sink = is_out ? result.out : result.err;
        const auto room = options.max_output > sink.size() ? options.max_output - sink.size() : 0;
        sink.append(buf.data(), std::min<std::size_t>(room, static_cast<std::size_t>(k)));
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (is_out)
          out.close_r();
        else
          err.close_r();
      }
    }
  }
  in.close_w();

  // The child may have closed its outputs and still be running: the limit holds for it too.
  int status = 0;
  for (;;) {
    if (result.timed_out) ::kill(pid, SIGKILL);
    const pid_t w = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    // Without the child's status nothing is known of how it ended (someone else
    // reaped it, or SIGCHLD is ignored): no exit code may be made up for it.
    if (w < 0 && errno != EINTR) return std::unexpected(last_error());
    if (w == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
      } else {
        ::usleep(2000);
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace proc
