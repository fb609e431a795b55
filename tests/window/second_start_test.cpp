// A second start of the real program on the same app folder, in a private X
// server: it leaves the folder to the running program, has that one bring
// its main window up, and ends with 0. The first program's main window hides
// itself, so the test sees the second start bring it back.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "host/instance.h"
#include "support/standin.h"
#include "support/testing.h"

extern char** environ;

namespace second_start_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The main window hides itself through the bridge, says so, and says again
// once something has shown it.
constexpr const char* kHideThenWatch = R"js((function probe() {
  if (window.__SABLEWICK_WINDOW__ !== 'main') return;
  if (typeof window.__SABLEWICK_REPLY__ !== 'function') return setTimeout(probe, 50);
  const pageReply = window.__SABLEWICK_REPLY__;
  window.__SABLEWICK_REPLY__ = (id, ok, value) => {
    if (id !== 'hide') return pageReply(id, ok, value);
    const watch = () => {
      if (document.visibilityState === 'hidden') document.title = 'HIDDEN';
      if (document.title === 'HIDDEN' && document.visibilityState === 'visible') {
        document.title = 'SHOWN AGAIN';
        return;
      }
      setTimeout(watch, 100);
    };
    watch();
  };
  window.__SABLEWICK_POST__(JSON.stringify({ id: 'hide', cmd: 'zibo_hide_main', args: {} }));
})();)js";

pid_t spawn(const std::vector<std::string>& argv, std::vector<std::string> env, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The program's exit status, or nothing when it did not end in time.
std::optional<int> wait_exit(pid_t& pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// One run of the program, its stderr collected.
class Program {
 public:
  explicit Program(const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string exe = (testing_support::binary_dir() / "src" / "sablewick").string();
    pid_ = spawn({exe}, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        err_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    });
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    stop(pid_);
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  std::optional<int> wait_exit(std::chrono::seconds limit) { return second_start_test::wait_exit(pid_, limit); }

  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return err_.contains(text) || closed_; }) && err_.contains(text);
  }

  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string err_;
  bool closed_ = false;
};

// A private X server; empty display when it could not start.
class Display {
 public:
  Display() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && ::poll(&p, 1, 200) >= 0) {
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Display() { stop(pid_); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The program's environment for a test home: its own display, home, app
// folder and phone port, this run's sanitizer settings without leak checks
// (GTK and WebKit keep caches for the life of the process).
std::vector<std::string> program_env(const std::string& display, const fs::path& home, std::uint16_t port) {
  std::vector<std::string> env;
  std::string asan;
  const auto dropped = [](std::string_view v) {
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                             "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "IPFS_PATH=", "ZULTO_VEZAV_LAUNCHAGENTS=",
                             "SABLEWICK_PHONE_BIND=", "SABLEWICK_PHONE_PORT="})
      if (v.starts_with(name)) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (dropped(v)) continue;
    if (v.starts_with("ASAN_OPTIONS=")) {
      asan = std::string(v.substr(std::string_view("ASAN_OPTIONS=").size())) + ":";
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("HOME=" + home.string());
  env.push_back("ZULTO_VEZAV_HOME=" + (home / "app").string());
  env.push_back("SABLEWICK_TEST_SCRIPT=" + std::string(kHideThenWatch));
  env.push_back("SABLEWICK_PHONE_BIND=127.0.0.1");
  env.push_back("SABLEWICK_PHONE_PORT=" + std::to_string(port));
  env.push_back("ASAN_OPTIONS=" + asan + "detect_leaks=0");
  return env;
}

TEST(SecondStart, brings_the_running_programs_main_window_up_and_exits_0) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Display display;
  ASSERT_FALSE(display.name().empty()) << "could not start Xvfb";
  testing_support::TempDir home;
  const auto env = program_env(display.name(), home.path(), standin::free_port());

  Program first(env);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for("sablewick: main title HIDDEN", 300s)) << first.err();

  Program second(env);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(120s), 0) << second.err();
  EXPECT_TRUE(second.err().contains(instance::kHandedOver)) << second.err();
  // It opened no window of its own: only the first program's page reports.
  EXPECT_FALSE(second.err().contains("sablewick: main")) << second.err();

  EXPECT_TRUE(first.wait_for("sablewick: main title SHOWN AGAIN", 120s)) << first.err();
}

}  // namespace
}  // namespace second_start_test
