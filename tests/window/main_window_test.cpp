// The real program in a real window: a private X server (Xvfb), the built
// `sablewick` with a fresh app folder, and the embedded pages talking to it
// through the command bridge. The script in SABLEWICK_TEST_SCRIPT runs in the
// main window once its page has loaded; the program writes title changes to
// stderr, which is how the page's findings come back here.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/proc.h"
#include "support/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Posts calls with no nonce and with a guessed one, the way a framed page of
// another origin could, and then one real call. Replies come back in order, so by the
// time the real one is answered the forged one would have been too.
constexpr const char* kProbe = R"js((function probe() {
  // The page's own bridge module may not have run yet.
  if (typeof window.__SABLEWICK_REPLY__ !== 'function') return setTimeout(probe, 50);
  const pageReply = window.__SABLEWICK_REPLY__;
  let forgedAnswers = 0;
  window.__SABLEWICK_REPLY__ = (id, ok, value) => {
    if (id === 'forged') { forgedAnswers += 1; return; }
    if (id === 'probe') {
      document.title = 'PROBE ' + JSON.stringify({ ok, value, forged: forgedAnswers });
      return;
    }
    pageReply(id, ok, value);
  };
  const forged = JSON.stringify({ id: 'forged', cmd: 'today_ymd', args: { nowUnix: 0 } });
  window.webkit.messageHandlers.sablewick.postMessage(forged);
  window.webkit.messageHandlers.sablewick.postMessage('0'.repeat(32) + forged);
  document.title = 'PROBE SENT';
  window.__SABLEWICK_POST__(JSON.stringify({ id: 'probe', cmd: 'today_ymd', args: { nowUnix: 951782400 } }));
})();)js";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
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

// One X server and one program, for one test.
class Session {
 public:
  Session() {
    if (!proc::find_in_path("Xvfb")) return;
    start_display();
    if (display_.empty()) return;
    start_program();
  }

  ~Session() {
    stop(program_);
    if (reader_.joinable()) reader_.join();
    stop(xvfb_);
  }

  bool ready() const { return program_ > 0; }
  const std::string& display() const { return display_; }
  pid_t program() const { return program_; }

  // Waits until the program's stderr holds `text`; true when it came in time.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos || closed_; }) &&
           err_.find(text) != std::string::npos;
  }

  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  void start_display() {
    // Xvfb picks a free display number and writes it to the descriptor once
    // it accepts clients.
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      env.emplace_back(*e);
    xvfb_ =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, env, &actions);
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
    if (!number.empty()) display_ = ":" + number;
  }

  void start_program() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("HOME=")) continue;
      env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + home_.path().string());
    env.push_back("ZULTO_VEZAV_HOME=" + (home_ / "app").string());
    env.push_back(std::string("SABLEWICK_TEST_SCRIPT=") + kProbe);
    // GTK and WebKit keep caches for the life of the process; they are not leaks of ours.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const std::string exe = (testing_support::binary_dir() / "src" / "sablewick").string();
    program_ = spawn({exe}, env, &actions);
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

  testing_support::TempDir home_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t program_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string err_;
  bool closed_ = false;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
    ASSERT_TRUE(session.wait_for("sablewick: title PROBE {", 60s)) << session.err();
  }

  Session session;
};

TEST_F(MainWindow, shows_the_home_page_and_keeps_a_screenshot) {
  ASSERT_TRUE(session.wait_for("sablewick: main painted", 30s)) << session.err();
  const fs::path shot = testing_support::binary_dir() / "artifacts" / "main-window.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  // The page may still be compositing its first frame; a blank or half-drawn
  // screen has a handful of colours, the home page with its text, cards and
  // character image has thousands.
  int colours = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (colours <= 500 && std::chrono::steady_clock::now() < deadline) {
    auto taken = proc::run({"import", "-display", session.display(), "-window", "root", shot.string()});
    ASSERT_TRUE(taken && taken->exit_code == 0) << (taken ? taken->err : "import did not start");
    auto counted = proc::run({"identify", "-format", "%k", shot.string()});
    ASSERT_TRUE(counted && counted->exit_code == 0);
    colours = std::stoi(counted->out);
    if (colours <= 500) std::this_thread::sleep_for(250ms);
  }
  EXPECT_GT(colours, 500) << shot;
}

TEST_F(MainWindow, answers_a_command_through_the_bridge) {
  EXPECT_NE(session.err().find(R"(sablewick: title PROBE {"ok":true,"value":20000229,)"), std::string::npos)
      << session.err();
}

TEST_F(MainWindow, drops_a_call_without_the_window_nonce) {
  EXPECT_NE(session.err().find(R"("forged":0})"), std::string::npos) << session.err();
}

TEST_F(MainWindow, a_stop_signal_asks_the_page_instead_of_quitting) {
  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  std::this_thread::sleep_for(1500ms);
  int status = 0;
  EXPECT_EQ(::waitpid(session.program(), &status, WNOHANG), 0) << "the program ended on SIGTERM";
}

}  // namespace
