// The real program in real windows: a private X server (Xvfb), the built
// `sablewick` with a fresh app folder, and the embedded pages talking to it
// through the command bridge. The script in SABLEWICK_TEST_SCRIPT runs in
// every window once its page has loaded; the program writes each window's
// title changes to stderr, which is how the pages' findings come back here.
// SABLEWICK_TEST_OPEN names windows to open at start besides the main one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/proc.h"
#include "doubles/ipfs_api_double.h"
#include "doubles/node_relay.h"
#include "doubles/relay_double.h"
#include "doubles/shelly_double.h"
#include "doubles/translate_double.h"
#include "shell/lib.h"
#include "support/ipfs.h"
#include "support/nostr_oracle.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// In the main window: posts calls with no nonce and with a guessed one, the
// way a framed page of another origin could, and then one real call. Replies
// come back in order, so by the time the real one is answered the forged one
// would have been too. The window's size and place come along for the fit.
// In the other windows: one call of a main-window command and one of the
// window's own, to see the gate hold the window to its own list.
constexpr const char* kProbe = R"js((function probe() {
  // The page's own bridge module may not have run yet.
  if (typeof window.__SABLEWICK_REPLY__ !== 'function') return setTimeout(probe, 50);
  const pageReply = window.__SABLEWICK_REPLY__;
  const label = window.__SABLEWICK_WINDOW__;
  if (label !== 'main') {
    const own = { mini: 'mini_state', standby: 'standby_state', 'zibo-companion': 'companion_settings' }[label];
    const got = {};
    window.__SABLEWICK_REPLY__ = (id, ok, value) => {
      if (id !== 'refused' && id !== 'own' && id !== 'dialog') return pageReply(id, ok, value);
      got[id] = { ok, value };
      if (got.refused && got.own && got.dialog)
        document.title = 'PROBE ' + JSON.stringify({ ...got, visibility: document.visibilityState });
    };
    window.__SABLEWICK_POST__(JSON.stringify({ id: 'refused', cmd: 'mode_get', args: {} }));
    window.__SABLEWICK_POST__(JSON.stringify({ id: 'own', cmd: own, args: {} }));
    window.__SABLEWICK_POST__(JSON.stringify({ id: 'dialog', cmd: 'shell:save_dialog', args: { title: 'x' } }));
    return;
  }
  let forgedAnswers = 0;
  window.__SABLEWICK_REPLY__ = (id, ok, value) => {
    if (id === 'forged') { forgedAnswers += 1; return; }
    if (id === 'probe') {
      document.title = 'PROBE ' + JSON.stringify({ ok, value, forged: forgedAnswers,
        size: [innerWidth, innerHeight], at: [screenX, screenY] });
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

// A page of another origin, framed by the main window's page, that tries every
// road to the bridge it can see: the message handler (reachable from any
// frame) with no nonce and with a guessed one, and the top page's bridge
// function through parent and top. Each try asks the program to hide the main
// window, a change the top page can see. It reports what it managed to its
// own server and then tells the top page it is done.
constexpr const char* kFramePage = R"html(<!doctype html>
<meta charset="utf-8">
<script>
const tries = [];
const forged = (id) => JSON.stringify({ id, cmd: 'zibo_hide_main', args: {} });
const attempt = (name, fn) => { try { fn(); tries.push(name); } catch (e) { tries.push(name + ':' + e.name); } };
attempt('handler', () => window.webkit.messageHandlers.sablewick.postMessage(forged('f1')));
attempt('guessed', () => window.webkit.messageHandlers.sablewick.postMessage('0'.repeat(32) + forged('f2')));
attempt('parent', () => window.parent.__SABLEWICK_POST__(forged('f3')));
attempt('top', () => window.top.__SABLEWICK_POST__(forged('f4')));
fetch('/report?' + encodeURIComponent(tries.join(','))).finally(() => parent.postMessage('frame-done', '*'));
</script>
)html";

// The main window's side: frames the page above, then, once it is done, makes
// its own call, looks whether the window is still shown, and finally hides the
// window itself to show that the look would have seen a hide.
// A probe for the main window only: `body` runs once the page's bridge is up,
// with `call(cmd, args)` answering {ok, value} through the real bridge and
// `sleep(ms)`; the page's own calls are answered as usual.
std::string main_probe(std::string_view body) {
  return std::string(R"js((function probe() {
  if (window.__SABLEWICK_WINDOW__ !== 'main') return;
  if (typeof window.__SABLEWICK_REPLY__ !== 'function') return setTimeout(probe, 50);
  const pageReply = window.__SABLEWICK_REPLY__;
  const waiting = new Map();
  window.__SABLEWICK_REPLY__ = (id, ok, value) => {
    const done = waiting.get(id);
    if (!done) return pageReply(id, ok, value);
    waiting.delete(id);
    done({ ok, value });
  };
  let serial = 0;
  const call = (cmd, args) => new Promise((done) => {
    const id = 'probe-' + ++serial;
    waiting.set(id, done);
    window.__SABLEWICK_POST__(JSON.stringify({ id, cmd, args: args || {} }));
  });
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  // Pointer moves keep the idle screen away while a probe waits.
  const poke = () => window.dispatchEvent(new PointerEvent('pointermove'));
  const until = async (test, tries = 1000) => {
    for (let i = 0; i < tries; i++) { poke(); if (test()) return true; await sleep(200); }
    return false;
  };
  const text = (sel) => document.querySelector(sel)?.textContent ?? '';
  // A screen to keep: the test takes its screenshot while the title names it.
  const shot = async (name) => { poke(); document.title = 'SHOT ' + name; await sleep(2500); };
)js") + std::string(body) + "\n})();";
}

// Waits for the quit dialog that a stop signal brings up and quits through it.
constexpr std::string_view kQuitLoop = R"js(    for (;;) {
      const button = document.querySelector('.quit-actions .danger-btn');
      if (button && !button.disabled && button.offsetParent !== null) {
        button.click();
        document.title = 'QUIT CLICKED';
        return;
      }
      await sleep(100);
    }
)js";

// The end of a probe that has reported: it quits when asked.
const std::string kQuitWhenAsked = std::string(kQuitLoop) + "  })();\n";

// A probe that ends by quitting when asked. Should its page process die and
// the page load again, the probe does not repeat its steps (a second send
// would pay twice): it only quits when asked.
std::string quitting_probe(std::string_view body) {
  return main_probe("  if (window.__SABLEWICK_TEST_PAGE_DEATHS__ > 0) {\n    (async () => {\n" +
                    std::string(kQuitLoop) + "    })();\n    return;\n  }\n" + std::string(body));
}

const std::string kFramingProbe = main_probe(R"js(  window.addEventListener('message', async (e) => {
    if (e.data !== 'frame-done') return;
    const own = await call('today_ymd', { nowUnix: 951782400 });
    await sleep(700);
    const afterFrame = document.visibilityState;
    const hide = await call('zibo_hide_main');
    for (let i = 0; i < 50 && document.visibilityState !== 'hidden'; i++) await sleep(100);
    document.title = 'PROBE ' + JSON.stringify({ own, afterFrame, hide: hide.ok, afterOwnHide: document.visibilityState });
  });
  const frame = document.createElement('iframe');
  frame.src = 'http://127.0.0.1:' + FRAME_PORT + '/frame.html';
  document.body.appendChild(frame);
  document.title = 'PROBE SENT';
)js");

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

struct Options {
  std::string script = kProbe;
  std::string open;                 // SABLEWICK_TEST_OPEN
  std::string screen = "1280x900";  // Xvfb's screen
  std::vector<std::string> env;     // more variables for the program
  // Files to lay out in the fresh home folder before the program starts.
  std::function<void(const fs::path& home)> prepare;
  // A home folder the caller keeps, so that a second session starts the
  // program again on what the first one left; empty for a fresh one.
  fs::path home;
};

// One X server and one program, for one test.
class Session {
 public:
  explicit Session(Options options = {}) : options_(std::move(options)) {
    if (!proc::find_in_path("Xvfb")) return;
    start_display();
    if (display_.empty()) return;
    if (options_.prepare) options_.prepare(home());
    start_program();
  }

  ~Session() {
    stop(program_);
    if (reader_.joinable()) reader_.join();
    stop(xvfb_);
    end_left_node();
  }

  bool ready() const { return program_ > 0; }

  // Waits for the program to end by itself: its exit status, or nothing in time.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(program_, &status, WNOHANG) == program_) {
        program_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  const std::string& display() const { return display_; }
  pid_t program() const { return program_; }
  const fs::path& home() const { return options_.home.empty() ? home_.path() : options_.home; }

  // Waits until the program's stderr holds `text`; true when it came in time.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    return wait_for_count(text, 1, limit);
  }

  // Waits until the program's stderr holds `text` `count` times.
  bool wait_for_count(const std::string& text, std::size_t count, std::chrono::seconds limit) {
    const auto seen = [&] {
      std::size_t n = 0;
      for (auto at = err_.find(text); at != std::string::npos; at = err_.find(text, at + text.size()))
        ++n;
      return n >= count;
    };
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen() || closed_; }) && seen();
  }

  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

  // What a window's probe put in its title after "PROBE ", as JSON.
  std::optional<Json> probe(const std::string& label) {
    const std::string mark = "sablewick: " + label + " title PROBE {";
    const std::string all = err();
    const auto at = all.find(mark);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + mark.size() - 1;
    const auto end = all.find('\n', from);
    Json value = Json::parse(all.substr(from, end == std::string::npos ? std::string::npos : end - from),
                             nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

 private:
  // A node the program started in this session's own home runs on as a
  // daemon when the program ended while starting it: it goes with the test.
  void end_left_node() const {
    if (!options_.home.empty()) return;
    const std::string text = testing_support::read_file(home_.path() / ".raven" / "ravend.pid");
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stoi(text));
    } catch (const std::exception&) {
      return;
    }
    const std::string cmdline = testing_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (pid > 0 && cmdline.find(home_.path().string()) != std::string::npos) ::kill(pid, SIGKILL);
  }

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
    xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", options_.screen + "x24", "-nolisten", "tcp"},
                  env, &actions);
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
    std::string asan;  // the sanitizer settings of the run, leak checks left out below
    const auto overridden = [&](std::string_view v) {
      for (const auto& mine : options_.env) {
        const auto eq = mine.find('=');
        if (eq != std::string::npos && v.starts_with(std::string_view(mine).substr(0, eq + 1))) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (overridden(v)) continue;
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("HOME=")) continue;
      // Everything the program keeps per user stays inside the test's home: the
      // login start it turns on, the IPFS repository it makes.
      if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("XDG_DATA_HOME=") ||
          v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_STATE_HOME=") ||
          v.starts_with("IPFS_PATH=") || v.starts_with("ZULTO_VEZAV_LAUNCHAGENTS="))
        continue;
      if (v.starts_with("ASAN_OPTIONS=")) {
        asan = std::string(v.substr(std::string_view("ASAN_OPTIONS=").size())) + ":";
        continue;
      }
      env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + home().string());
    env.push_back("ZULTO_VEZAV_HOME=" + (home() / "app").string());
    env.push_back("SABLEWICK_TEST_SCRIPT=" + options_.script);
    if (!options_.open.empty()) env.push_back("SABLEWICK_TEST_OPEN=" + options_.open);
    // The phone server the program starts listens on loopback only, on a port
    // of its own, so tests running side by side never meet each other's server.
    if (!overridden("SABLEWICK_PHONE_BIND=")) env.emplace_back("SABLEWICK_PHONE_BIND=127.0.0.1");
    if (!overridden("SABLEWICK_PHONE_PORT="))
      env.push_back("SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()));
    for (const auto& e : options_.env)
      env.push_back(e);
    // GTK and WebKit keep caches for the life of the process; they are not leaks of ours.
    // (The later of two settings wins; a second variable of the same name would not.)
    env.push_back("ASAN_OPTIONS=" + asan + "detect_leaks=0");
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

  Options options_;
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

// Ends the program the way an owner would: a stop signal brings up the quit
// dialog, the probe quits through it, and the program ends cleanly.
void quit_through_the_dialog(Session& session) {
  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
    ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  }

  Session session;
};

TEST_F(MainWindow, shows_the_home_page_and_keeps_a_screenshot) {
  ASSERT_TRUE(session.wait_for("sablewick: main painted", 300s)) << session.err();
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
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["ok"], true);
  EXPECT_EQ((*probe)["value"], 20000229);
}

TEST_F(MainWindow, drops_a_call_without_the_window_nonce) {
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["forged"], 0);
}

// A virtual display has no notification area (nor a session bus): the
// program still starts, with the companion window made and kept hidden.
TEST_F(MainWindow, starts_without_a_notification_area_and_keeps_the_companion_hidden) {
  ASSERT_TRUE(session.wait_for("sablewick: zibo-companion title PROBE {", 300s)) << session.err();
  const auto companion = session.probe("zibo-companion");
  ASSERT_TRUE(companion) << session.err();
  EXPECT_EQ((*companion)["visibility"], "hidden");
  int status = 0;
  EXPECT_EQ(::waitpid(session.program(), &status, WNOHANG), 0) << session.err();
}

TEST_F(MainWindow, a_stop_signal_asks_the_page_instead_of_quitting) {
  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  std::this_thread::sleep_for(1500ms);
  int status = 0;
  EXPECT_EQ(::waitpid(session.program(), &status, WNOHANG), 0) << "the program ended on SIGTERM";
}

// The mini window, the standby screen and the companion, each opened with the
// real bridge and gate: a main-window command is refused with the window's
// own sentence, while the window's own command passes the gate.
TEST(GatedWindow, each_small_window_is_refused_the_main_windows_commands) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Options options;
  options.open = "mini,standby,zibo-companion";
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  struct Case {
    const char* label;
    std::string_view refusal;
  };
  for (const Case c : {Case{"mini", lib::kMiniRefusal}, Case{"standby", lib::kStandbyRefusal},
                       Case{"zibo-companion", lib::kCompanionRefusal}}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: ") + c.label + " title PROBE {", 300s))
        << session.err();
    const auto probe = session.probe(c.label);
    ASSERT_TRUE(probe) << session.err();
    EXPECT_EQ((*probe)["refused"], (Json{{"ok", false}, {"value", c.refusal}})) << c.label;
    // The shell's own services pass the same gate.
    EXPECT_EQ((*probe)["dialog"], (Json{{"ok", false}, {"value", c.refusal}})) << c.label;
    EXPECT_NE((*probe)["own"]["value"], c.refusal) << c.label;
    EXPECT_EQ((*probe)["visibility"], "visible") << c.label;
  }
}

// A plain HTTP server for the framed page. The content policy lets frames load
// only from the phone server's and the IPFS gateway's loopback addresses
// (127.0.0.1 ports 8790 and 8080), so the page must be served from one of
// those; a free port of the kernel's choice would be refused by the policy and
// prove nothing. The first of the two that is free is taken.
class FrameServer {
 public:
  FrameServer() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
      for (std::uint16_t port : {std::uint16_t{8790}, std::uint16_t{8080}}) {
        if (listen_on(port)) break;
      }
      if (fd_ < 0) std::this_thread::sleep_for(250ms);
    }
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }

  ~FrameServer() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  bool listen_on(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    port_ = port;
    return true;
  }

  static std::string decoded(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 2 < in.size()) {
        out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += in[i];
      }
    }
    return out;
  }

  void serve() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request;
      char buf[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto space = request.find(' ');
      const auto end = request.find(' ', space + 1);
      const std::string path = space == std::string::npos || end == std::string::npos
                                   ? ""
                                   : request.substr(space + 1, end - space - 1);
      std::string status = "404 Not Found";
      std::string type = "text/plain";
      std::string body;
      if (path == "/frame.html") {
        status = "200 OK";
        type = "text/html; charset=utf-8";
        body = kFramePage;
      } else if (path == "/away.html") {
        status = "200 OK";
        type = "text/html; charset=utf-8";
        body = "<!doctype html><title>AWAY PAGE</title><p>somewhere else</p>";
      } else if (path.starts_with("/report?")) {
        status = "204 No Content";
        std::lock_guard lock(mutex_);
        reports_.push_back(decoded(std::string_view(path).substr(8)));
      }
      const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
      (void)!::write(conn, answer.data(), answer.size());
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

TEST(FramedPageWindow, a_page_of_another_origin_in_a_frame_cannot_run_a_command) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  FrameServer server;
  if (server.port() == 0) GTEST_SKIP() << "127.0.0.1 ports 8790 and 8080 are both taken";
  std::string script = kFramingProbe;
  script.replace(script.find("FRAME_PORT"), 10, std::to_string(server.port()));
  Options options;
  options.script = script;
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();

  // The frame really ran, reached the message handler, and was kept out of
  // the top page's bridge function.
  ASSERT_EQ(server.reports(),
            std::vector<std::string>{"handler,guessed,parent:SecurityError,top:SecurityError"});
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["own"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_EQ((*probe)["afterFrame"], "visible") << "a forged zibo_hide_main ran";
  EXPECT_EQ((*probe)["hide"], true);
  EXPECT_EQ((*probe)["afterOwnHide"], "hidden") << "the page's own zibo_hide_main did not show";
}

// A page that sends the main window itself to a web address: the window keeps
// our page (the address opens in the owner's browser instead), and both an
// answer and an event still reach that page. The event is the close request
// a stop signal brings, sent once the test has seen the browser asked.
const std::string kAwayProbe = main_probe(R"js(  (async () => {
    const before = await call('today_ymd', { nowUnix: 951782400 });
    const pageEvent = window.__SABLEWICK_EVENT__;
    window.__SABLEWICK_EVENT__ = async (name, payload) => {
      if (name !== 'zibo-close-requested') return pageEvent(name, payload);
      const after = await call('today_ymd', { nowUnix: 951782400 });
      document.title = 'PROBE ' + JSON.stringify({ before, after, href: location.href });
    };
    document.title = 'AWAY SENT';
    location.href = 'http://127.0.0.1:' + FRAME_PORT + '/away.html';
  })();
)js");

// A stand-in for the system's opener: notes each address it is asked to open.
struct FakeOpener {
  testing_support::TempDir dir;
  FakeOpener() {
    fs::create_directories(dir / "bin");
    const fs::path script = dir / "bin" / "xdg-open";
    testing_support::write_file(script,
                                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir / "opened").string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + (dir / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }
  // Waits until the opener was asked for something; what it was asked, in order.
  std::string opened(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(dir / "opened")) text = testing_support::read_file(dir / "opened");
      if (text.empty()) std::this_thread::sleep_for(100ms);
    }
    return text;
  }
};

TEST(NavigationWindow, the_main_window_keeps_its_page_and_sends_a_web_address_to_the_browser) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  FrameServer server;
  if (server.port() == 0) GTEST_SKIP() << "127.0.0.1 ports 8790 and 8080 are both taken";
  FakeOpener opener;
  std::string script = kAwayProbe;
  script.replace(script.find("FRAME_PORT"), 10, std::to_string(server.port()));
  Options options;
  options.script = script;
  options.env = {opener.path_variable()};
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title AWAY SENT", 300s)) << session.err();

  const std::string away = "http://127.0.0.1:" + std::to_string(server.port()) + "/away.html";
  EXPECT_EQ(opener.opened(60s), away + "\n") << session.err();
  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["before"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_EQ((*probe)["after"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_TRUE((*probe)["href"].get<std::string>().starts_with("sablewick://app/")) << probe->dump();
  EXPECT_EQ(session.err().find("title AWAY PAGE"), std::string::npos) << "the web page took the window";
}

// The program's descendants whose name starts so (the engine's page processes).
std::vector<pid_t> descendants_named(pid_t root, std::string_view name) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, parent
  std::vector<std::pair<pid_t, std::string>> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::stoi(pid_text);
    const pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    parent_of.emplace_back(pid, parent);
    names.emplace_back(pid, stat.substr(open + 1, close - open - 1));
  }
  std::vector<pid_t> family{root};
  for (std::size_t i = 0; i < family.size(); ++i) {
    for (const auto& [pid, parent] : parent_of)
      if (parent == family[i]) family.push_back(pid);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, comm] : names) {
    if (comm.starts_with(name) && std::find(family.begin(), family.end(), pid) != family.end())
      out.push_back(pid);
  }
  return out;
}

// Kills the program's page processes once every window has loaded its page:
// the engine ends the whole program when a page process dies while it is
// still being started, which is not what these tests are about.
void kill_page_processes(Session& session) {
  ASSERT_TRUE(session.wait_for("sablewick: zibo-companion title ", 300s)) << session.err();
  const auto pages = descendants_named(session.program(), "WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << "no page process found";
  for (const pid_t pid : pages)
    ::kill(pid, SIGKILL);
}

// The engine's page process dies under the till (a crash, the memory limit):
// the window loads its page again, and the page answers as before.
TEST(CrashedPageWindow, a_window_whose_page_process_died_loads_its_page_again) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Options options;
  options.script = main_probe(R"js(  (async () => {
    document.title = 'PROBE ' + JSON.stringify({ answer: await call('today_ymd', { nowUnix: 951782400 }) });
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  ASSERT_NO_FATAL_FAILURE(kill_page_processes(session));
  ASSERT_TRUE(session.wait_for_count("sablewick: main title PROBE {", 2, 60s)) << session.err();
  const std::string err = session.err();
  const auto second = err.rfind("sablewick: main title PROBE {");
  EXPECT_NE(err.find("{\"ok\":true,\"value\":20000229}", second), std::string::npos) << err;
}

// The page process dies after the owner chose to quit and the wallet was
// locked, before the quit finished: the page comes back with the quit dialog
// asked again, and quitting through it ends the program.
TEST(CrashedPageWindow, a_quit_cut_short_by_a_dead_page_comes_back_as_the_quit_dialog) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Options options;
  options.script = quitting_probe(R"js(  (async () => {
    const prepared = await call('zibo_prepare_quit');
    document.title = 'PREPARED ' + JSON.stringify(prepared);
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PREPARED {\"ok\":true", 300s)) << session.err();
  ASSERT_NO_FATAL_FAILURE(kill_page_processes(session));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

// Arguments of the wrong kind to the save dialog are answered, not thrown out
// of the window's message handler (which would end the program).
TEST(SaveDialogWindow, a_save_dialog_asked_with_arguments_of_the_wrong_kind_is_answered) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Options options;
  options.script = main_probe(R"js(  (async () => {
    const title = await call('shell:save_dialog', { title: 5 });
    const filters = await call('shell:save_dialog', { filters: 'svg' });
    const after = await call('today_ymd', { nowUnix: 951782400 });
    document.title = 'PROBE ' + JSON.stringify({ title, filters, after });
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["title"],
            (Json{{"ok", false},
                  {"value",
                   "invalid args `title` for command `shell:save_dialog`: invalid type: integer `5`, "
                   "expected a string"}}));
  EXPECT_EQ((*probe)["filters"]["ok"], false);
  EXPECT_EQ((*probe)["after"], (Json{{"ok", true}, {"value", 20000229}}));
}

// The main window (1120 x 780) fitted to screens of several sizes at start:
// shrunk to the screen less 40 x 90 logical pixels, never below 720 x 480,
// and centred; left alone where it fits.
struct FitCase {
  const char* screen;  // physical pixels
  const char* scale;   // GDK_SCALE
  int width, height;   // the page's viewport afterwards, logical pixels
  int x, y;            // the window's place afterwards, logical pixels
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.screen << " at scale " << c.scale;
}

class ScreenFitWindow : public ::testing::TestWithParam<FitCase> {};

TEST_P(ScreenFitWindow, fits_the_main_window_to_its_screen) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const FitCase& c = GetParam();
  Options options;
  options.screen = c.screen;
  options.env = {std::string("GDK_SCALE=") + c.scale};
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["size"], (Json{c.width, c.height}));
  EXPECT_EQ((*probe)["at"], (Json{c.x, c.y}));
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitWindow,
                         ::testing::Values(FitCase{"1280x900", "1", 1120, 780, 0, 0},
                                           FitCase{"1024x600", "1", 984, 510, 20, 45},
                                           FitCase{"800x500", "1", 760, 480, 20, 10},
                                           FitCase{"2048x1200", "2", 984, 510, 20, 45}),
                         [](const ::testing::TestParamInfo<FitCase>& param) {
                           return std::string("screen_") + param.param.screen + "_scale_" + param.param.scale;
                         });

}  // namespace

namespace {

// The main window once the program has started its node: waits until the
// page's own node card shows a running node, reads the boot report, then
// waits for the quit dialog that a stop signal brings up and quits through it.
const std::string kNodeProbe = quitting_probe(R"js(  (async () => {
    let node = null;
    for (let i = 0; i < 1200; i++) {
      node = await call('node_status');
      const card = document.querySelector('[data-slot="node"] .node-head');
      if (node.ok && card) break;
      await sleep(200);
    }
    let report = null;
    for (let i = 0; i < 100; i++) {
      report = await call('boot_report');
      if (report.ok && !report.value.pending) break;
      await sleep(100);
    }
    const card = document.querySelector('[data-slot="node"]');
    document.title = 'PROBE ' + JSON.stringify({ node, report: report.value, lang: navigator.language,
      running: !!document.querySelector('[data-slot="node"] .node-head .dot[data-level="ok"]') });

)js" + kQuitWhenAsked);

// The usage mode chosen and a node folder of the program's own that puts the
// node on `port`; answers that folder.
fs::path prepare_node_home(const fs::path& home, const std::string& mode, std::uint16_t port) {
  const fs::path node_dir = home / "node";
  fs::create_directories(home / "app");
  fs::create_directories(node_dir);
  testing_support::write_file(home / "app" / "mode.json", Json{{"mode", mode}}.dump());
  testing_support::write_file(home / "app" / "vezav-datadir.txt", node_dir.string());
  testing_support::write_file(node_dir / "vezav.conf", "rpcport=" + std::to_string(port) + "\n");
  return node_dir;
}

// Whatever happens in a test, the node the program started is asked to stop;
// `dir` is read only then, after the program has prepared it.
struct StopNode {
  const fs::path& dir;
  std::uint16_t port;
  ~StopNode() {  // NOLINT(bugprone-exception-escape)
    std::string cookie = testing_support::read_file(dir / ".cookie");
    while (!cookie.empty() && (cookie.back() == '\n' || cookie.back() == '\r'))
      cookie.pop_back();
    if (cookie.empty()) return;
    standin::Client client(port, cookie);
    (void)client.post(standin::request_body("stop", Json::array()));
    for (int i = 0; i < 100 && fs::exists(dir / ".cookie"); ++i)
      std::this_thread::sleep_for(50ms);
  }
};

// A chosen usage mode and a node folder of its own on a free port: the
// program's boot sequence starts our stand-in node (shipped beside the
// program) as a daemon, the home page shows it, and the quit flow ends the
// program while the node, a daemon of its own, keeps running.
TEST(NodeWindow, starts_the_node_shows_it_running_and_quits_through_the_dialog) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // A free port is only free when it is chosen: should another test take it
  // before the node binds it, the program reports the clash, and the test
  // starts again on another port.
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t port = standin::free_port();
    fs::path node_dir;
    Options options;
    options.script = kNodeProbe;
    options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8"};  // the owner's own language: the pages' source
    options.prepare = [&](const fs::path& home) { node_dir = prepare_node_home(home, "wallet", port); };
    Session session(options);
    ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";

    // Whatever happens below, the node the program started is asked to stop.
    const StopNode stop_node{node_dir, port};

    ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 420s)) << session.err();
    const auto probe = session.probe("main");
    ASSERT_TRUE(probe) << session.err();
    if (attempt < 3 && probe->dump().find("Address already in use") != std::string::npos) continue;
    EXPECT_EQ((*probe)["node"]["ok"], true) << probe->dump();
    const Json& report = (*probe)["report"];
    ASSERT_TRUE(report["started"].is_array()) << report.dump();
    ASSERT_EQ(report["started"].size(), 1u) << report.dump();
    EXPECT_EQ(report["started"][0]["what"], "노드");
    EXPECT_EQ((*probe)["running"], true)
        << "the home page's node card does not show a running node: " << probe->dump();

    // The home page with the running node, kept as a build artifact.
    const fs::path shot = testing_support::binary_dir() / "artifacts" / "main-window-node.png";
    fs::create_directories(shot.parent_path());
    std::this_thread::sleep_for(500ms);
    auto taken = proc::run({"import", "-display", session.display(), "-window", "root", shot.string()});
    EXPECT_TRUE(taken && taken->exit_code == 0);

    // A stop signal asks the page; the page's quit button ends the program.
    ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
    ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
    EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
    EXPECT_TRUE(fs::exists(node_dir / ".cookie")) << "the node runs on after the program";
    return;
  }
}

}  // namespace

namespace {

// The shop's computer after its boot: waits for the boot report, then walks
// the home page (order readiness, set-up checklist, money), the status page
// (service health, machine survey, preparation) and the settings page's
// general pane (sizing advice, easy-setup suggestion, login start), signalling
// each screen for a screenshot, and finally reports what the commands answered.
const std::string kHostProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const until = async (test, tries = 1000) => {
      for (let i = 0; i < tries; i++) { if (test()) return true; await sleep(200); }
      return false;
    };
    for (let i = 0; i < 600; i++) {
      const report = await call('boot_report');
      if (report.ok && !report.value.pending) { seen.report = report.value; break; }
      await sleep(200);
    }
    // IPFS takes a while after the boot has started it.
    for (let i = 0; i < 450; i++) {
      seen.health = (await call('service_health', { phoneOn: false, tunnelOn: false })).value;
      if (seen.health && seen.health.node && seen.health.ipfs) break;
      await sleep(200);
    }
    seen.setup = (await call('shop_setup')).value;
    seen.money = (await call('money_status')).value;
    seen.survey = (await call('inspect_machine')).value;
    document.querySelector('[data-page="home"]').click();
    seen.home = await until(() => document.querySelector('[data-slot="setup"] .setup-headline') &&
                                  document.querySelector('[data-slot="node"] .node-head') &&
                                  document.querySelector('[data-slot="money"] .money-wallet-state') &&
                                  document.querySelector('[data-slot="health"] .dot[data-level="warn"], [data-slot="health"] .dot[data-level="bad"], [data-slot="health"] .dot[data-level="ok"]'));
    document.title = 'SHOT home';
    await sleep(2500);
    document.querySelector('.status-row[data-row="node"]').click();
    seen.parts = await until(() => document.querySelector('[data-slot="parts-machine"] .facts') &&
                                   document.querySelector('[data-slot="parts-summary"] .dot'));
    document.title = 'SHOT parts';
    await sleep(2500);
    document.querySelector('[data-page="settings"]').click();
    // The advice follows the owner's answer: this computer also does other work.
    await until(() => document.querySelector('#page-settings [data-shop-only="false"]'));
    document.querySelector('#page-settings [data-shop-only="false"]')?.click();
    seen.settings = await until(() => document.querySelector('#page-settings .advice .reason-list') &&
                                      document.querySelector('#page-settings .must-list'));
    document.querySelector('#page-settings [data-group="fit"]')?.scrollIntoView();
    document.title = 'SHOT settings';
    await sleep(2500);
    // The node's own settings: the explained options and the presets.
    document.querySelector('.pane-link[data-pane="node"]').click();
    seen.options = await until(() => document.querySelectorAll('#page-settings .conf-row').length === 8 &&
                                     document.querySelectorAll('#page-settings .preset-tile').length === 3);
    document.querySelector('#page-settings [data-group="node-conf"]')?.scrollIntoView();
    document.title = 'SHOT node-settings';
    await sleep(2500);
    // The node cards under the status page's node card.
    document.querySelector('.status-row[data-row="node"]').click();
    seen.version = await until(() => (document.querySelector('#page-parts')?.textContent ?? '').includes('v4.8.0-standin'));
    document.querySelector('.part[data-part="node"]')?.scrollIntoView({ block: 'start' });
    document.title = 'SHOT node-cards';
    await sleep(2500);
    // The window title carries the probe, and titles are cut short: only the facts.
    const facts = {
      started: (seen.report?.started ?? []).map((p) => p.what),
      health: { state: seen.health?.state, node: seen.health?.node, ipfs: seen.health?.ipfs },
      setup: { next: seen.setup?.next, ready: seen.setup?.ready },
      money: { node: seen.money?.node?.ok, wallet: seen.money?.wallet?.state },
      cores: seen.survey?.cores,
      home: seen.home, parts: seen.parts, settings: seen.settings, options: seen.options, version: seen.version,
    };
    document.title = 'PROBE ' + JSON.stringify(facts);

)js" + kQuitWhenAsked);

void screenshot(const std::string& display, const std::string& name) {
  const fs::path shot = testing_support::binary_dir() / "artifacts" / name;
  fs::create_directories(shot.parent_path());
  auto taken = proc::run({"import", "-display", display, "-window", "root", shot.string()});
  EXPECT_TRUE(taken && taken->exit_code == 0) << name;
}

// Waits for each "SHOT <name>" title the probe sets in turn, lets the page
// paint, and keeps its screenshot as <name>.png. A title that never came is
// the failure, named with the program's error output.
::testing::AssertionResult take_shots(Session& session, std::initializer_list<const char*> screens) {
  for (const char* screen : screens) {
    if (!session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s))
      return ::testing::AssertionFailure() << screen << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string(screen) + ".png");
  }
  return ::testing::AssertionSuccess();
}

// A shop computer: the boot starts our stand-in node and the real IPFS daemon,
// and the pages show the readiness, the money status, the machine survey and
// the advice that the host's commands answer.
TEST(HostSetupWindow, a_shop_computer_shows_its_readiness_survey_advice_and_node_settings) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  const std::uint16_t port = standin::free_port();
  const std::uint16_t api = standin::free_port();
  const std::uint16_t gateway = standin::free_port();
  fs::path node_dir;
  Options options;
  options.script = kHostProbe;
  options.screen = "1280x900";
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "SABLEWICK_IPFS_API_PORT=" + std::to_string(api),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(gateway)};
  options.prepare = [&](const fs::path& home) { node_dir = prepare_node_home(home, "shop", port); };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";

  const StopNode stop_node{node_dir, port};

  for (const char* screen : {"home", "parts", "settings", "node-settings", "node-cards"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s)) << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string("host-") + screen + ".png");
  }
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  // The boot started both parts and says so.
  EXPECT_EQ(seen["started"], Json::parse(R"(["노드","IPFS"])")) << seen.dump();

  // Node and IPFS up, no phone server: customers have nowhere to order yet.
  EXPECT_EQ(seen["health"]["node"], true) << seen.dump();
  EXPECT_EQ(seen["health"]["ipfs"], true) << seen.dump();
  EXPECT_EQ(seen["health"]["state"], "no_orders") << seen.dump();
  // A fresh wallet holds no shop asset: the first step is the asset.
  EXPECT_EQ(seen["setup"]["next"], "asset") << seen.dump();
  EXPECT_EQ(seen["setup"]["ready"], false);
  EXPECT_EQ(seen["money"]["node"], true);
  EXPECT_TRUE(seen["cores"].is_number_unsigned()) << seen.dump();

  EXPECT_EQ(seen["home"], true) << "the home page's shop cards did not fill";
  EXPECT_EQ(seen["parts"], true) << "the status page's survey did not fill";
  EXPECT_EQ(seen["settings"], true) << "the settings page's advice did not fill";
  EXPECT_EQ(seen["options"], true) << "the node settings did not show eight options and three presets";
  EXPECT_EQ(seen["version"], true) << "the status page did not show the node's version";

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// Two addresses of nobody this wallet knows: a customer paid from the send
// card, and the owner's vault wallet the takings move to.
constexpr const char* kPayee = "RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa";
constexpr const char* kVault = "RAwSwTiomvDZjyARaMY4W5YwoTK8MVWio8";

// The owner's money pages on a funded wallet: the takings sweep the page runs
// at its start, a receive address with its QR picture, a reviewed send, a new
// named address in the book, and the sweep's settings in the "가게" pane.
std::string wallet_probe() {
  std::string body = R"js(  (async () => {
    const seen = {};
    // The owner is at the desk: the window does not go to rest under the test.
    const type = (selector, text) => {
      const el = document.querySelector(selector);
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };

    document.querySelector('[data-page="home"]').click();
    seen.sweep = await until(() => document.querySelector('[data-slot="sweep"] [data-sweep="sent"]'));
    seen.sweepShowsVault = (document.querySelector('[data-slot="sweep"]')?.textContent ?? '').includes('VAULT');
    await shot('home-sweep');

    document.querySelector('[data-page="wallet"]').click();
    seen.receive = await until(() => document.querySelector('[data-card="receive"] .recv-qr-img') &&
                                      document.querySelector('[data-card="receive"] .recv-address')?.textContent);
    seen.address = document.querySelector('[data-card="receive"] .recv-address')?.textContent?.trim();

    type('#send-address', 'PAYEE');
    type('#send-amount', '2.5');
    document.querySelector('#send-review').click();
    seen.review = await until(() => {
      const button = document.querySelector('#send-confirm');
      return button && !button.disabled && /RVN/.test(document.querySelector('.send-review')?.textContent ?? '');
    });
    document.querySelector('[data-card="send"]').scrollIntoView({ block: 'start' });
    await shot('wallet-review');
    document.querySelector('#send-confirm').click();
    seen.sent = await until(() => document.querySelector('.send-done .send-txid')?.textContent);
    seen.txid = document.querySelector('.send-done .send-txid')?.textContent?.trim();
    seen.sendError = document.querySelector('.send-error')?.textContent ?? '';
    await shot('wallet-sent');

    document.querySelector('#book-toggle').click();
    type('#book-new-name', '배달 매출');
    document.querySelector('#book-new').click();
    seen.book = await until(() => [...document.querySelectorAll('.book-row .book-name')]
                                     .some((n) => n.textContent.includes('배달 매출')));
    document.querySelector('[data-card="book"]').scrollIntoView({ block: 'start' });
    await shot('wallet-book');

    // The shop's ownership token moves to another wallet through the assets
    // page's dialogs (no pass phrase: this wallet has none).
    const answer = async (text) => {
      let form = null;
      await until(() => (form = [...document.querySelectorAll('form.prompt-form')].find((f) => f.offsetParent)));
      const input = form.querySelector('input');
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      form.requestSubmit();
      await sleep(300);
    };
    const message = () => [...document.querySelectorAll('.modal-title')].find((t) => t.offsetParent);
    document.querySelector('[data-page="assets"]').click();
    seen.warning = await until(() => document.querySelector('#owner-move')?.offsetParent);
    await shot('assets-warning');
    document.querySelector('#owner-move').click();
    await answer('PAYEE');
    await answer('BAKERY!');
    seen.moved = await until(() => message()?.textContent === '옮겼습니다');
    seen.movedText = message()?.closest('.modal')?.textContent ?? '';
    await shot('assets-moved');
    message()?.closest('.modal')?.querySelector('.primary-btn')?.click();
    seen.warningGone = await until(() => !document.querySelector('#owner-move')?.offsetParent);

    document.querySelector('[data-page="settings"]').click();
    // The page wires its pane links once it has loaded: press until the pane shows.
    await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#sweep-to')?.offsetParent;
    });
    seen.shop = await until(() => document.querySelector('#sweep-to')?.offsetParent &&
                                  document.querySelector('#sweep-to')?.value === 'VAULT' &&
                                  document.querySelector('#sweep-on')?.getAttribute('aria-checked') === 'true');
    await shot('settings-shop');

    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked;
  for (const auto& [mark, value] : {std::pair{"PAYEE", kPayee}, std::pair{"VAULT", kVault}}) {
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark, at))
      body.replace(at, std::string_view(mark).size(), value);
  }
  return quitting_probe(body);
}

// A wallet computer whose node already runs with 200 RVN of takings and a
// switched-on sweep: the page moves the takings at its start, and the owner
// receives, sends and names an address through the real window.
TEST(WalletWindow, the_money_pages_sweep_receive_send_and_name_an_address) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({"매장"}));
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  node.rpc("issue", Json::array({"BAKERY", 1000}));  // costs 500 RVN; the wallet holds "BAKERY!"
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));

  Options options;
  options.script = wallet_probe();
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8"};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
    testing_support::write_file(
        app / "sweep.json", Json{{"to", kVault}, {"above", 50.0}, {"keep", 5.0}, {"enabled", true}}.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";

  for (const char* screen : {"home-sweep", "wallet-review", "wallet-sent", "wallet-book", "assets-warning",
                             "assets-moved", "settings-shop"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s)) << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string("wallet-") + screen + ".png");
  }
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  // The sweep moved everything above the amount to leave, once.
  EXPECT_EQ(seen["sweep"], true) << seen.dump();
  EXPECT_EQ(seen["sweepShowsVault"], true) << seen.dump();
  EXPECT_EQ(node.rpc("standin_sends", Json::array({kVault})), 1);

  // The receive card showed an address of this wallet, with its picture.
  EXPECT_EQ(seen["receive"], true) << seen.dump();
  ASSERT_TRUE(seen["address"].is_string()) << seen.dump();
  EXPECT_EQ(node.rpc("validateaddress", Json::array({seen["address"]}))["ismine"], true);

  // The send paid the customer once, and the page showed that transaction.
  EXPECT_EQ(seen["review"], true) << seen.dump();
  EXPECT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(node.rpc("standin_sends", Json::array({Json{{"address", kPayee}, {"txids", true}}}))[0],
            seen["txid"])
      << seen.dump();
  // Acknowledged: the journal holds its done record and nothing open.
  EXPECT_FALSE(fs::exists(app / "payouts" / "send.pending"));
  int done = 0;
  for (const auto& entry : fs::directory_iterator(app / "payouts"))
    done += entry.path().filename().string().starts_with("send-") && entry.path().extension() == ".done";
  EXPECT_EQ(done, 1);

  EXPECT_EQ(seen["book"], true) << seen.dump();

  // The token went to the customer's address, once, and the page said so.
  EXPECT_EQ(seen["warning"], true) << seen.dump();
  EXPECT_EQ(seen["moved"], true) << seen.dump();
  EXPECT_EQ(seen["warningGone"], true) << seen.dump();
  EXPECT_FALSE(node.rpc("listmyassets").contains("BAKERY!"));
  const Json moves = node.rpc("standin_sends", Json::array({Json{{"address", kPayee}, {"txids", true}}}));
  ASSERT_EQ(moves.size(), 2u) << moves.dump();  // the coins, then the token
  EXPECT_NE(seen["movedText"].get<std::string>().find(moves[1].get<std::string>()), std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["shop"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// The shop's own pane, driven like an owner: a café template fills the menu,
// the owner names the shop, changes a price, has a too-bright colour refused
// and then saves a readable pair. `again` is the second start on the same
// home: the page only looks whether everything came back as saved.
std::string shop_probe(bool again) {
  std::string body = R"js(  (async () => {
    const seen = {};
    const type = (selector, text) => {
      const el = document.querySelector(selector);
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    };
    const rows = () => [...document.querySelectorAll('.menu-row')];
    const price = (row) => row?.querySelector('input[data-key="price"]')?.value;
    const note = () => document.querySelector('.theme-note')?.textContent ?? '';

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#shop-name')?.offsetParent && document.querySelector('#trade-pick option') &&
             document.querySelector('#theme-save');
    });
)js";
  if (!again) {
    body += R"js(
    const pick = document.querySelector('#trade-pick');
    pick.value = 'cafe';
    pick.dispatchEvent(new Event('change', { bubbles: true }));
    seen.template = await until(() => (document.querySelector('.trade-why')?.textContent ?? '').includes('테이블 QR 로 자리에서 주문받습니다.'));
    document.querySelector('#trade-use').click();
    seen.filled = await until(() => rows().length === 4);
    type('#shop-name', '  소나무 카페  ');
    type('.menu-row input[data-key="price"]', '4200');

    type('#theme-accent', '#ffffff');
    document.querySelector('#theme-save').click();
    seen.refused = await until(() => note().startsWith('색을 못 바꿨습니다.'));
    seen.refusal = note();
    document.querySelector('[data-group="theme"]').scrollIntoView({ block: 'start' });
    await shot('shop-theme-refused');
    type('#theme-accent', '#1f3a5f');
    type('#theme-tint', '#fff4e0');
    document.querySelector('#theme-save').click();
    seen.themeSaved = await until(() => note() === '가게 색을 저장했습니다.');

    seen.saved = await until(() => document.querySelector('.shop-save-status')?.textContent === '저장했어요.');
    document.querySelector('[data-group="menu"]').scrollIntoView({ block: 'start' });
    await shot('shop-filled');
)js";
  } else {
    body += R"js(
    seen.back = await until(() => document.querySelector('#shop-name')?.value === '소나무 카페' && rows().length === 4 &&
                                  price(rows()[0]) === '4200');
    seen.name = document.querySelector('#shop-name')?.value;
    seen.menu = rows().map((r) => r.querySelector('.menu-name')?.value);
    seen.prices = rows().map(price);
    seen.stock = rows()[3]?.querySelector('input[data-key="stock"]')?.value;
    seen.accent = document.querySelector('#theme-accent')?.value;
    seen.tint = document.querySelector('#theme-tint')?.value;
    document.querySelector('[data-group="menu"]').scrollIntoView({ block: 'start' });
    await shot('shop-restarted');
    document.querySelector('[data-group="theme"]').scrollIntoView({ block: 'start' });
    await shot('shop-restarted-theme');
)js";
  }
  body += "    document.title = 'PROBE ' + JSON.stringify(seen);\n" + kQuitWhenAsked;
  return quitting_probe(body);
}

// The shop settings the owner made survive a restart of the program: what the
// first start saved is on disk and the second start's pane shows it again.
TEST(ShopWindow, a_shop_filled_from_a_template_comes_back_after_a_restart) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  testing_support::TempDir home;
  const fs::path app = home / "app";
  const auto run = [&](bool again, std::initializer_list<const char*> screens) -> Json {
    Options options;
    options.script = shop_probe(again);
    options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8"};
    options.home = home.path();
    options.prepare = [&](const fs::path&) {
      if (again) return;
      fs::create_directories(app);
      testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
      node.point_program_here(app);
    };
    Session session(options);
    EXPECT_TRUE(session.ready()) << "could not start Xvfb and the program";
    if (!session.ready()) return Json::object();
    for (const char* screen : screens) {
      // A screen that never comes means the probe stopped; the rest would only wait.
      if (!session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s)) {
        ADD_FAILURE() << "no screen " << screen << "\n" << session.err();
        return Json::object();
      }
      std::this_thread::sleep_for(700ms);
      screenshot(session.display(), std::string("shop-") + screen + ".png");
    }
    EXPECT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
    const auto probe = session.probe("main");
    EXPECT_TRUE(probe) << session.err();
    EXPECT_EQ(::kill(session.program(), SIGTERM), 0);
    EXPECT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
    EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
    return probe.value_or(Json::object());
  };

  Json first = run(false, {"shop-theme-refused", "shop-filled"});
  EXPECT_EQ(first["pane"], true) << first.dump();
  EXPECT_EQ(first["template"], true) << first.dump();
  EXPECT_EQ(first["filled"], true) << first.dump();
  EXPECT_EQ(first["refusal"],
            "색을 못 바꿨습니다. 강조색이 너무 밝습니다. 흰 글자를 얹으면 매장 조명 아래서 안 보입니다.")
      << first.dump();
  EXPECT_EQ(first["themeSaved"], true) << first.dump();
  EXPECT_EQ(first["saved"], true) << first.dump();

  // On disk between the two starts: the trimmed name, the café's four lines
  // with the changed price and the counted cake, and the colours beside them.
  Json stored = Json::parse(testing_support::read_file(app / "shop.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "shop.json");
  EXPECT_EQ(stored["name"], "소나무 카페");
  EXPECT_EQ(stored["currency"], "KRW");
  ASSERT_TRUE(stored["menu"].is_array()) << stored.dump(2);
  ASSERT_EQ(stored["menu"].size(), 4u) << stored.dump(2);
  EXPECT_EQ(stored["menu"][0]["name"], "아메리카노");
  EXPECT_EQ(stored["menu"][0]["price"], 4200);
  EXPECT_EQ(stored["menu"][3]["name"], "치즈케이크");
  EXPECT_EQ(stored["menu"][3]["stock"], 8);
  EXPECT_FALSE(stored["menu"][3].contains("stock_seen")) << stored.dump(2);
  EXPECT_EQ(stored["theme"], (Json{{"accent", "#1f3a5f"}, {"tint", "#fff4e0"}})) << stored.dump(2);

  Json second = run(true, {"shop-restarted", "shop-restarted-theme"});
  EXPECT_EQ(second["back"], true) << second.dump();
  EXPECT_EQ(second["name"], "소나무 카페") << second.dump();
  EXPECT_EQ(second["menu"], (Json::array({"아메리카노", "카페라떼", "오늘의 드립", "치즈케이크"})))
      << second.dump();
  EXPECT_EQ(second["prices"], (Json::array({"4200", "4500", "6000", "6500"}))) << second.dump();
  EXPECT_EQ(second["stock"], "8") << second.dump();
  EXPECT_EQ(second["accent"], "#1f3a5f") << second.dump();
  EXPECT_EQ(second["tint"], "#fff4e0") << second.dump();
}

}  // namespace

namespace {

// The shop's takings as the desk reads them from its own files: two sales in
// this month's ledger file and two orders still waiting in "pending.json".
// The home page shows today's total and the waiting count and opens the sheet
// of waiting orders; the sales tab lists the rows and exports the CSV file.
const std::string kTakingsProbe = quitting_probe(R"js(  (async () => {
    const seen = {};

    document.querySelector('[data-page="home"]').click();
    seen.home = await until(() => text('[data-slot="takings"] .takings-total') === '20,000 KRW' &&
                                  text('[data-slot="takings"] .takings-pending') === '2');
    seen.total = text('[data-slot="takings"] .takings-total');
    await shot('home-takings');

    document.querySelector('[data-slot="takings"] button.takings-pending')?.click();
    seen.sheet = await until(() => document.querySelectorAll('.pending-sheet .pending-order').length === 2);
    seen.sheetTitles = [...document.querySelectorAll('.pending-sheet .pending-title')].map((e) => e.textContent);
    await shot('pending-sheet');
    document.querySelector('.pending-sheet .modal-actions button')?.click();

    document.querySelector('.takings-card [data-shop-tab="sales"]').click();
    seen.sales = await until(() => document.querySelectorAll('.ledger-rows tbody tr').length === 2);
    seen.tab = document.querySelector('.ledger-rows').offsetParent !== null;
    seen.rows = [...document.querySelectorAll('.ledger-rows tbody tr .what')].map((e) => e.firstChild?.textContent);
    seen.sum = text('.ledger-summary .ledger-total');
    seen.waiting = [...document.querySelectorAll('.ledger-warnings > p')].map((p) => p.textContent);
    await shot('sales');

    document.querySelector('#ledger-export').click();
    seen.exported = await until(() => text('.ledger-export-note').startsWith('저장했습니다 — '));
    seen.note = text('.ledger-export-note');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Today's month file of the sales ledger (the UTC month of the rows) and a
// date number for the export's file name.
struct Today {
  std::int64_t now;
  std::string month_file;  // "YYYY-MM.jsonl"
};

Today today_utc() {
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02u.jsonl", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()));
  return {std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), name};
}

Json sale_row(std::int64_t at, const std::string& address, const Json& items, double amount, double rvn) {
  Json row = Json::object();
  row["kind"] = "sale";
  row["at"] = at;
  row["address"] = address;
  row["txid"] = std::string(64, 'a');
  row["items"] = items;
  row["amount"] = amount;
  row["currency"] = "KRW";
  row["rvn"] = rvn;
  row["rate"] = 30.5;
  row["sources"] = Json::array({"upbit", "bithumb"});
  row["rate_unstable"] = false;
  row["rate_direct"] = true;
  row["table"] = nullptr;
  row["shop"] = "본점";
  row["quoted_at"] = at - 60;
  row["confirmations"] = 1;
  return row;
}

Json open_order(const std::string& address, const Json& items, double krw, double rvn, std::int64_t quoted_at,
                const Json& table) {
  Json order = Json::object();
  order["address"] = address;
  order["items"] = items;
  order["krw"] = krw;
  order["currency"] = "KRW";
  order["rvn"] = rvn;
  order["rate"] = 30.5;
  order["sources"] = Json::array({"upbit"});
  order["unstable"] = false;
  order["direct"] = true;
  order["table"] = table;
  order["shop"] = "본점";
  order["quoted_at"] = quoted_at;
  return order;
}

TEST(TakingsWindow, home_shows_todays_takings_and_waiting_orders_and_the_sales_tab_lists_the_rows) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  fs::path app;
  const Today today = today_utc();
  Options options;
  options.script = kTakingsProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app / "ledger");
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    node.point_program_here(app);
    const Json latte = Json::array({Json{{"name", "카페라떼"}, {"qty", 1}, {"price", 4500}}});
    const Json cake = Json::array({Json{{"name", "아메리카노"}, {"qty", 2}, {"price", 4500}},
                                   Json{{"name", "치즈케이크"}, {"qty", 1}, {"price", 6500}}});
    testing_support::write_file(app / "ledger" / today.month_file,
                                sale_row(today.now - 5, "RSale1", cake, 15500, 508.19672131).dump() + "\n" +
                                    sale_row(today.now, "RSale2", latte, 4500, 147.54098361).dump() + "\n");
    Json pending = Json::object();
    pending["RWait1"] = open_order("RWait1", latte, 4500, 147.54098361, today.now - 120, "3");
    pending["RWait2"] = open_order("RWait2", cake, 15500, 508.19672131, today.now - 60, nullptr);
    testing_support::write_file(app / "pending.json", pending.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";

  for (const char* screen : {"home-takings", "pending-sheet", "sales"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s)) << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string("takings-") + screen + ".png");
  }
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["home"], true) << seen.dump();
  EXPECT_EQ(seen["total"], "20,000 KRW") << seen.dump();
  EXPECT_EQ(seen["sheet"], true) << seen.dump();
  // Newest quote first.
  EXPECT_EQ(seen["sheetTitles"], (Json::array({"아메리카노 × 2 / 치즈케이크", "카페라떼"}))) << seen.dump();
  EXPECT_EQ(seen["sales"], true) << seen.dump();
  EXPECT_EQ(seen["tab"], true) << "the home card's link did not open the sales tab: " << seen.dump();
  EXPECT_EQ(seen["rows"], (Json::array({"아메리카노 / 치즈케이크", "카페라떼"}))) << seen.dump();
  EXPECT_EQ(seen["sum"], "20,000 KRW") << seen.dump();
  EXPECT_EQ(seen["waiting"], (Json::array({"아직 입금되지 않은 주문 2건은 매출에 넣지 않았습니다."})))
      << seen.dump();
  EXPECT_EQ(seen["exported"], true) << seen.dump();

  // The export is a real file with the heading line and the two rows.
  const std::string note = seen["note"].get<std::string>();
  const std::string path = note.substr(note.find("— ") + std::string("— ").size());
  const std::string csv = testing_support::read_file(path);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF날짜,시각,구분,품목,")) << path;
  EXPECT_NE(csv.find("카페라떼"), std::string::npos) << csv;

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The shop page's orders tab: a paid order payment of the stand-in's wallet
// that the order book does not hold yet shows as paid, with its table label
// from the sales ledger as plain text; its button moves it on through the
// desk's own command, which gives it the day's first ticket.
const std::string kOrdersProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="orders"]'));
    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.listed = await until(() => document.querySelectorAll('.orders .order-row').length === 1);
    seen.state = text('.order-row .order-state');
    seen.table = text('.order-row .order-table');
    seen.injected = document.querySelector('.orders img') !== null || window.hit === 1;
    seen.button = text('.order-row .order-next');
    document.title = 'SHOT orders';
    await sleep(2500);
    document.querySelector('.order-row .order-next')?.click();
    seen.moved = await until(() => text('.order-row .order-state') === '만드는 중');
    seen.ticket = text('.order-row .order-ticket');
    seen.next = text('.order-row .order-next');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(OrdersWindow, the_orders_tab_moves_a_paid_order_and_shows_its_table_as_text) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const Today today = today_utc();
  const std::string evil = "<img src=x onerror=\"window.hit=1\">";
  Options options;
  options.script = kOrdersProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  // No market is asked outside this computer.
  for (const char* market : {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK"})
    options.env.push_back(std::string("SABLEWICK_") + market + "_URL=https://127.0.0.1:9");
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app / "ledger");
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    node.point_program_here(app);
    node.rpc("standin_mine", Json::array({20}));
    const std::string address = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
    node.rpc("standin_pay",
             Json::array({Json{{"address", address}, {"amount", 147.5}, {"confirmations", 1}}}));
    Json row =
        sale_row(today.now, address, Json::array({Json{{"name", "카페라떼"}, {"qty", 1}}}), 4500, 147.5);
    row["table"] = evil;
    testing_support::write_file(app / "ledger" / today.month_file, row.dump() + "\n");
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT orders", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "orders.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["listed"], true) << seen.dump();
  EXPECT_EQ(seen["state"], "결제 확인") << seen.dump();
  EXPECT_EQ(seen["table"], evil) << seen.dump();
  EXPECT_EQ(seen["injected"], false) << seen.dump();
  EXPECT_EQ(seen["button"], "만들기 시작") << seen.dump();
  EXPECT_EQ(seen["moved"], true) << seen.dump();
  EXPECT_EQ(seen["ticket"], "#1") << seen.dump();
  EXPECT_EQ(seen["next"], "준비 완료") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The "가게" settings pane starts the phone server when it opens and shows
// its four links as QR pictures with the address phones reach.
const std::string kPhoneLinksProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const pane = () => document.querySelector('#page-settings [data-group="phone"]');
    const drawn = () => [...(pane()?.querySelectorAll('.phone-qr-img') ?? [])].filter((img) => img.complete && img.naturalWidth > 0);
    document.querySelector('[data-page="settings"]').click();
    // The panes answer clicks once the page's chunk has mounted them.
    seen.mounted = await until(() => pane() && document.querySelector('#page-settings [data-group="sweep"]'));
    document.querySelector('.pane-link[data-pane="shop"]').click();
    seen.links = await until(() => drawn().length === 4 || pane()?.querySelector('.phone-links .state-error'));
    pane()?.scrollIntoView({ block: 'start' });
    document.title = 'SHOT phone-links';
    await sleep(2500);
    seen.images = drawn().length;
    seen.ip = pane()?.querySelector('.phone-ip')?.textContent ?? null;
    seen.port = pane()?.querySelector('.phone-port')?.textContent ?? null;
    seen.error = pane()?.querySelector('.phone-links .state-error')?.textContent ?? null;
    seen.remote = pane()?.querySelector('#remote-admin')?.getAttribute('aria-checked') ?? null;
    // The status page's cards read the server the pane started.
    document.querySelector('.status-row[data-row="node"]').click();
    const relayNow = () => [...document.querySelectorAll('[data-part="relay"] .fact')].find((f) => f.querySelector('dt')?.textContent === '지금');
    await until(() => relayNow());
    document.querySelector('.part[data-part="server"]')?.scrollIntoView({ block: 'start' });
    document.title = 'SHOT phone-status';
    await sleep(2500);
    seen.relay = relayNow()?.querySelector('dd')?.textContent ?? null;
    seen.server = document.querySelector('[data-part="server"] .part-line')?.textContent ?? null;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST(PhoneLinksWindow, the_shop_pane_starts_the_phone_server_and_shows_four_qr_codes_and_the_address) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const std::uint16_t phone_port = standin::free_port();
  Options options;
  options.script = kPhoneLinksProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "SABLEWICK_PHONE_PORT=" + std::to_string(phone_port),
                 "SABLEWICK_PHONE_BIND=127.0.0.1"};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    // A wallet computer starts no phone server of its own, so the pane's is the first.
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT phone-links", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "phone-links.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT phone-status", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "phone-status.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;
  EXPECT_EQ(seen["mounted"], true) << seen.dump();
  EXPECT_EQ(seen["error"], nullptr) << seen.dump();
  EXPECT_EQ(seen["images"], 4) << seen.dump();
  // The address is the machine's own shop-network address, or 127.0.0.1 without one.
  EXPECT_TRUE(seen["ip"].is_string() && !seen["ip"].get<std::string>().empty()) << seen.dump();
  EXPECT_EQ(seen["port"], std::to_string(phone_port)) << seen.dump();
  EXPECT_EQ(seen["remote"], "false") << seen.dump();
  EXPECT_EQ(seen["relay"], "돌고 있습니다") << seen.dump();
  EXPECT_EQ(seen["server"], std::to_string(phone_port) + " 포트에서 돌고 있어요") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The shop pane's table QR box: the owner types table labels, presses the
// print button, and the sheet is written to the Desktop and handed to the
// opener (here a script that notes what it was given).
const std::string kTableQrProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const pane = () => document.querySelector('#page-settings [data-group="phone"]');
    document.querySelector('[data-page="settings"]').click();
    seen.mounted = await until(() => pane() && document.querySelector('#page-settings [data-group="sweep"]'));
    document.querySelector('.pane-link[data-pane="shop"]').click();
    seen.box = await until(() => pane()?.querySelector('.table-qr-box #table-labels'));
    const input = pane()?.querySelector('#table-labels');
    if (input) input.value = TABLE_LABELS;
    pane()?.querySelector('#table-qr')?.click();
    const out = () => pane()?.querySelector('.table-qr-out');
    seen.done = await until(() => out()?.textContent && out().textContent !== '만드는 중…');
    seen.out = out()?.textContent ?? null;
    seen.error = out()?.classList.contains('error') ?? null;
    pane()?.querySelector('.table-qr-box')?.scrollIntoView({ block: 'center' });
    document.title = 'SHOT table-qr';
    await sleep(2500);
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST(TableQrWindow, the_shop_pane_prints_the_table_sheet_with_its_labels_as_text) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const std::string labels = "3 <b>창가</b> 룸'1";
  std::string script = kTableQrProbe;
  const std::string mark = "TABLE_LABELS";
  script.replace(script.find(mark), mark.size(), Json(labels).dump());
  Options options;
  options.script = script;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8",
                 "SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_PHONE_BIND=127.0.0.1"};
  // The opener the sheet is handed to: it writes down the file it got.
  const testing_support::TempDir outside;
  const fs::path opened = outside.path() / "opened.txt";
  const fs::path opener = outside.path() / "opener.sh";
  testing_support::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  options.env.push_back("SABLEWICK_FILE_OPENER=" + opener.string());
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    fs::create_directories(home / "Desktop");
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "봄 <카페> & \"집\""}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT table-qr", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "table-qr.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;
  EXPECT_EQ(seen["mounted"], true) << seen.dump();
  EXPECT_EQ(seen["box"], true) << seen.dump();
  EXPECT_EQ(seen["error"], false) << seen.dump();

  const fs::path sheet = session.home() / "Desktop" / "테이블QR.html";
  EXPECT_EQ(seen["out"], "브라우저에서 열었습니다. ⌘P 를 누르면 인쇄됩니다. (" + sheet.string() + ")")
      << seen.dump();
  ASSERT_TRUE(fs::exists(sheet)) << seen.dump();
  EXPECT_EQ(testing_support::read_file(opened), sheet.string());
  const std::string html = testing_support::read_file(sheet);
  for (const char* card : {"<div class=\"t\">3</div>", "<div class=\"t\">&lt;b&gt;창가&lt;/b&gt;</div>",
                           "<div class=\"t\">룸&#39;1</div>"})
    EXPECT_NE(html.find(card), std::string::npos) << card << "\n" << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("<title>테이블 QR — 봄 &lt;카페&gt; &amp; &quot;집&quot;</title>"), std::string::npos)
      << html;
  // The sheet as a browser draws it, beside the box that made it.
  if (proc::find_in_path("chromium")) {
    const fs::path shot = testing_support::binary_dir() / "artifacts" / "table-qr-sheet.png";
    const auto drawn =
        proc::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                   "--window-size=900,1200", "--screenshot=" + shot.string(), "file://" + sheet.string()});
    EXPECT_TRUE(drawn && drawn->exit_code == 0 && fs::exists(shot)) << (drawn ? drawn->err : "");
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The desk's selling and money-back screens in one walk: the assets page's
// selling cards and web-order box, the automatic-delivery switch in the sales
// tab, the refund dialog of a paid order, the wallet's warning about a spend
// this program did not make, the developer-fee box in the shop settings, and
// the sales account's receive-only key, revealed with the wallet pass phrase.
const std::string kSalesDeskProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const titles = (sel) => [...document.querySelectorAll(sel + ' .card-title')].map((t) => t.textContent);
    const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };

    document.querySelector('[data-page="assets"]').click();
    seen.selling = await until(() => titles('[data-slot="selling"]').length > 0);
    seen.web = await until(() => titles('#page-assets').includes('웹에서 산 사람에게 보낼 것'));
    await shot('desk-assets');

    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="sales"]'));
    document.querySelector('.tab-link[data-shop-tab="sales"]').click();
    seen.auto = await until(() => titles('[data-slot="auto-delivery"]').includes('자동 발송'));
    await shot('desk-auto');

    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.refundButton = await until(() => document.querySelector('.order-row .order-refund'));
    document.querySelector('.order-row .order-refund')?.click();
    seen.refundDialog = await until(() => text('.refund-dialog .modal-title') === '환불하기');
    await shot('desk-refund');
    document.querySelector('.refund-dialog .ghost-btn')?.click();
    await until(() => !document.querySelector('.refund-dialog'));

    document.querySelector('[data-page="wallet"]').click();
    seen.foreign = await until(() => document.querySelector('.foreign-card.foreign-warning'));
    document.querySelector('.foreign-card')?.scrollIntoView({ block: 'center' });
    await shot('desk-foreign');

    document.querySelector('[data-page="settings"]').click();
    await until(() => document.querySelector('.pane-link[data-pane="shop"]'));
    document.querySelector('.pane-link[data-pane="shop"]').click();
    seen.fee = await until(() => document.querySelector('.fee-box-body dd'));
    seen.feeText = text('.fee-box-body');
    document.querySelector('.fee-box-body')?.scrollIntoView({ block: 'center' });
    await shot('desk-fee');

    document.querySelector('[data-page="sales"]').click();
    const reveal = () => [...document.querySelectorAll('#page-sales button')].find((b) => b.textContent === '받기 전용 번호 만들기·보기');
    await until(() => reveal());
    reveal()?.click();
    seen.prompt = await until(() => text('.prompt .modal-title') === '지갑 비밀번호 재인증');
    const field = document.querySelector('.prompt input[type="password"]');
    if (field) field.value = 'standin pass phrase';
    document.querySelector('.prompt .primary-btn')?.click();
    seen.key = await until(() => /xpub[1-9A-HJ-NP-Za-km-z]{107}/.test(document.querySelector('#page-sales')?.textContent ?? ''));
    await shot('desk-sales-account');
    seen.lines = [...document.querySelectorAll('#page-sales')].map((p) => p.textContent).join(' ').match(/[0-2]번 · R[1-9A-HJ-NP-Za-km-z]{33}/g) ?? [];
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(SalesDeskWindow, the_selling_refund_fee_and_sales_account_screens_show_in_the_window) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const Today today = today_utc();
  Options options;
  options.script = kSalesDeskProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  // Nothing is asked outside this computer: markets, the explorer, the maker.
  for (const char* outside :
       {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK", "EXPLORER", "MAKER"})
    options.env.push_back(std::string("SABLEWICK_") + outside + "_URL=https://127.0.0.1:9");
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app / "ledger");
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    node.point_program_here(app);
    node.rpc("standin_mine", Json::array({20}));
    // A paid order the refund dialog opens on.
    const std::string address = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
    node.rpc("standin_pay",
             Json::array({Json{{"address", address}, {"amount", 147.5}, {"confirmations", 1}}}));
    const Json row =
        sale_row(today.now, address, Json::array({Json{{"name", "카페라떼"}, {"qty", 1}}}), 4500, 147.5);
    testing_support::write_file(app / "ledger" / today.month_file, row.dump() + "\n");
    // A spend made with the node's own tools, not through this program, to an
    // address of nobody this wallet knows.
    node.rpc("sendtoaddress", Json::array({"RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa", 1.25}));
    // Fees owed from earlier sales.
    testing_support::write_file(app / "devfee.json",
                                Json{{"owed", 0.5},
                                     {"sent_total", 0.0},
                                     {"history", Json::array({Json{{"order", address},
                                                                   {"rvn", 0.5},
                                                                   {"at", today.now - 60},
                                                                   {"usd_per_rvn", nullptr},
                                                                   {"price_src", ""}}})}}
                                    .dump());
    node.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", "standin pass phrase"}}}));
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  for (const char* name :
       {"desk-assets", "desk-auto", "desk-refund", "desk-foreign", "desk-fee", "desk-sales-account"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + name, 300s))
        << name << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string(name) + ".png");
  }
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["selling"], true) << seen.dump();
  EXPECT_EQ(seen["web"], true) << seen.dump();
  EXPECT_EQ(seen["auto"], true) << seen.dump();
  EXPECT_EQ(seen["refundButton"], true) << seen.dump();
  EXPECT_EQ(seen["refundDialog"], true) << seen.dump();
  EXPECT_EQ(seen["foreign"], true) << seen.dump();
  EXPECT_EQ(seen["fee"], true) << seen.dump();
  EXPECT_NE(seen.value("feeText", "").find("0.5"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["prompt"], true) << seen.dump();
  EXPECT_EQ(seen["key"], true) << seen.dump();
  EXPECT_EQ(seen["lines"].size(), 3u) << seen.dump();
  // The reveal locks the wallet again.
  EXPECT_EQ(node.rpc("getwalletinfo").value("unlocked_until", -1), 0);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The assets page's keeping and checking cards on a wallet holding one asset
// with a file address, the file store off: the storage meter says so, the
// row has its keep button, and the check asks the own node.
const std::string kAssetKeepProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };

    document.querySelector('[data-page="assets"]').click();
    seen.meter = await until(() => text('.keep-card .keep-meter') !== '');
    seen.meterText = text('.keep-card .keep-meter');
    seen.row = await until(() => document.querySelector('.asset-row[data-asset="SHOP.ART"] .keep-btn'));
    seen.button = text('.asset-row[data-asset="SHOP.ART"] .keep-btn');
    seen.auto = document.querySelector('#keep-auto-mine')?.checked ?? null;
    await shot('assets-keep');

    document.querySelector('.asset-row[data-asset="SHOP.ART"]')?.click();
    seen.panel = await until(() => document.querySelector('.verify-card') && !document.querySelector('.verify-card').hidden);
    document.querySelector('#verify-check')?.click();
    seen.answer = await until(() => document.querySelector('.verify-body .verify-lines'));
    seen.lines = [...document.querySelectorAll('.verify-body .verify-lines li')].map((li) => li.textContent);
    seen.footer = text('.verify-body .verify-footer');
    document.querySelector('.verify-card')?.scrollIntoView({ block: 'start' });
    await shot('assets-verify');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(AssetKeepWindow, the_assets_page_shows_the_storage_meter_the_keep_button_and_the_chain_check) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  node.rpc("issue", Json::array({"SHOP.ART", 1, "", "", 0, false, true,
                                 "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"}));
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));

  Options options;
  options.script = kAssetKeepProbe;
  // The file store's ports answer nothing: it is off.
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"assets-keep", "assets-verify"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["meterText"], "파일 보관함(IPFS)이 꺼져 있어요. 설정에서 켜세요.") << seen.dump();
  EXPECT_EQ(seen["row"], true) << seen.dump();
  EXPECT_EQ(seen["button"], "확인 안 됨") << seen.dump();
  EXPECT_EQ(seen["auto"], true) << seen.dump();
  EXPECT_EQ(seen["panel"], true) << seen.dump();
  ASSERT_EQ(seen["answer"], true) << seen.dump();
  ASSERT_GE(seen["lines"].size(), 2u) << seen.dump();
  EXPECT_EQ(seen["lines"][0], "✔ 공개 장부에 있어요.") << seen.dump();
  EXPECT_EQ(seen["lines"][1], "✔ 종류: 수량 자산") << seen.dump();
  EXPECT_EQ(seen.value("footer", "").rfind("이 확인은 내 노드가 직접 했어요 · 장부 높이 3", 0), 0u)
      << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

const std::string kHelpingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const poke = () => window.dispatchEvent(new PointerEvent('pointermove'));
    const until = async (test, tries = 1000) => {
      for (let i = 0; i < tries; i++) { poke(); if (test()) return true; await sleep(200); }
      return false;
    };
    const text = (sel) => document.querySelector(sel)?.textContent ?? '';

    seen.link = await until(() => document.querySelector('[data-page="helping"]') && !document.querySelector('[data-page="helping"]').hidden);
    document.querySelector('[data-page="helping"]')?.click();
    seen.card = await until(() => document.querySelector('#page-helping .help-card .help-round'));
    seen.title = text('#page-helping .help-card h2');
    seen.button = text('#page-helping .help-round');
    document.querySelector('#page-helping .help-round')?.click();
    seen.busy = document.querySelector('#page-helping .help-round')?.disabled ?? null;
    seen.done = await until(() => text('#page-helping .help-message').startsWith('가게 '));
    seen.line = text('#page-helping .help-message');
    seen.enabled = !(document.querySelector('#page-helping .help-round')?.disabled ?? true);
    document.title = 'SHOT helping';
    await sleep(2500);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(HelpingWindow, the_help_page_runs_one_pass_and_shows_its_counts) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc(
      "standin_set",
      Json::array({Json{
          {"assets",
           {{"SHOP.ART", {{"amount", 1}, {"ipfs_hash", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"}}},
            {"SW.S.NOFILE", {{"amount", 1}}}}}}}));

  Options options;
  options.script = kHelpingProbe;
  // The file store is off and no source answers: nothing leaves this computer.
  const std::string nowhere = "https://127.0.0.1:" + std::to_string(standin::free_port());
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_HELP_GATEWAY_MAKER=" + nowhere,
                 "SABLEWICK_HELP_GATEWAY_PUBLIC1=" + nowhere,
                 "SABLEWICK_HELP_GATEWAY_PUBLIC2=" + nowhere,
                 "SABLEWICK_NOSTR_RELAYS=ws://127.0.0.1:" + std::to_string(standin::free_port()) + "/"};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "help"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT helping", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "helping.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["link"], true) << seen.dump();
  EXPECT_EQ(seen["title"], "가게 사진 대신 들어 주기") << seen.dump();
  EXPECT_EQ(seen["button"], "지금 한 바퀴 돕기") << seen.dump();
  EXPECT_EQ(seen["busy"], true) << seen.dump();
  EXPECT_EQ(seen["line"], "가게 1곳 · 받은 조각 0개 · 사진 없는 가게 1곳") << seen.dump();
  EXPECT_EQ(seen["enabled"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The keep controls with a file store that answers (a scripted daemon): the
// bar about two newly received files, the release of the wallet's own file
// with its tick and its undo, keeping the received files from the bar, and
// on the status page the field that holds another computer's files.
const std::string kKeepControlsProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };
    const row = (name) => document.querySelector(`.asset-row[data-asset="${name}"] .keep-btn`);
    const panel = () => document.querySelector('.modal:not([hidden]) .modal-panel');

    document.querySelector('[data-page="assets"]').click();
    seen.pinned = await until(() => row('SHOP.ART')?.textContent === '보관 중' && row('GIFT.MUG'));
    seen.bar = await until(() => !document.querySelector('.keep-ask').hidden);
    seen.barText = text('.keep-ask .keep-ask-text');
    seen.all = text('#keep-all');
    document.querySelector('#keep-all-received').click();
    seen.allReceived = text('#keep-all');
    await shot('assets-keep-bar');

    row('SHOP.ART').focus();
    row('SHOP.ART').dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
    seen.dialog = await until(() => panel()?.querySelector('.confirm-tick'));
    seen.tick = text('.modal:not([hidden]) .confirm-tick');
    const yes = [...panel().querySelectorAll('button')].find((b) => b.textContent === '보관 풀기');
    seen.lockedUntilTick = yes.disabled;
    panel().querySelector('.confirm-tick input').click();
    await shot('assets-keep-release');
    yes.click();
    seen.released = await until(() => document.querySelector('.keep-card .keep-undo'));
    seen.releasedText = text('.keep-card .keep-message');
    seen.releasedButton = row('SHOP.ART').textContent;
    document.querySelector('.keep-card .keep-undo').click();
    seen.undone = await until(() => text('.keep-card .keep-message') === '되돌렸어요. 다시 보관 중이에요.');
    seen.undoneButton = row('SHOP.ART').textContent;

    document.querySelector('#keep-ask-all').click();
    seen.keptAll = await until(() => text('.keep-card .keep-message') === '2개 보관');
    seen.rows = ['SHOP.ART', 'GIFT.TEA', 'GIFT.MUG'].map((n) => row(n).textContent);
    seen.barAfter = document.querySelector('.keep-ask').hidden;
    await shot('assets-keep-all');

    document.querySelector('.status-row[data-row="node"]').click();
    seen.card = await until(() => document.querySelector('.pin-card') && !document.querySelector('.pin-card').hidden);
    const field = document.querySelector('#pin-peer-url');
    const peer = document.querySelector('.pin-card .pin-peer');
    seen.placeholder = field?.getAttribute('placeholder');
    peer.click();
    seen.empty = text('.pin-card .pin-message');
    seen.emptyIsError = document.querySelector('.pin-card .pin-message').classList.contains('error');
    field.value = window.__PEER__ + '/ ';
    peer.click();
    seen.busy = peer.textContent;
    seen.peer = await until(() => peer.textContent === '저 컴퓨터 파일도 내가 들기' && text('.pin-card .pin-message') !== seen.empty);
    seen.peerText = text('.pin-card .pin-message');
    document.querySelector('.pin-card')?.scrollIntoView({ block: 'center' });
    await shot('status-peer');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(KeepControlsWindow, releases_keeps_all_and_holds_another_computers_files_in_the_window) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  constexpr const char* kOwn = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  constexpr const char* kTea = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
  constexpr const char* kMug = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  // The wallet's own SHOP.ART (its owner token held) and two received assets.
  node.rpc("standin_set",
           Json::array({Json{
               {"assets",
                {{"SHOP.ART", {{"amount", 1}, {"units", 0}, {"reissuable", 1}, {"ipfs_hash", kOwn}}},
                 {"SHOP.ART!", {{"amount", 1}}},
                 {"GIFT.TEA", {{"amount", 2}, {"units", 0}, {"reissuable", 0}, {"ipfs_hash", kTea}}},
                 {"GIFT.MUG", {{"amount", 1}, {"units", 0}, {"reissuable", 0}, {"ipfs_hash", kMug}}}}}}}));

  // The file store: the own file pinned, a fifth of the space used, every
  // root found and every pin change accepted.
  const auto answer = [](std::string body) {
    doubles::IpfsApiDouble::Answer a;
    a.body = std::move(body);
    return a;
  };
  doubles::IpfsApiDouble daemon;
  daemon.script("pin/ls", answer(std::string(R"({"Keys":{")") + kOwn + R"(":{"Type":"recursive"}}})"));
  daemon.script("repo/stat",
                answer(R"({"RepoSize":"2147483648","StorageMax":"10737418240","NumObjects":"40"})"));
  daemon.script("swarm/peers", answer(R"({"Peers":[]})"));
  daemon.script("pin/add", answer(R"({"Pins":[]})"));
  daemon.script("pin/rm", answer(R"({"Pins":[]})"));
  // The owner's other computer lists the wallet's own file.
  doubles::IpfsApiDouble other(
      answer(std::string(R"({"items":[{"asset":"SHOP.ART","cid":")") + kOwn + R"("}]})"));

  fs::path app;
  Options options;
  options.script =
      "window.__PEER__ = 'http://127.0.0.1:" + std::to_string(other.port()) + "';\n" + kKeepControlsProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(daemon.port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(
      take_shots(session, {"assets-keep-bar", "assets-keep-release", "assets-keep-all", "status-peer"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["pinned"], true) << seen.dump();
  EXPECT_EQ(seen["barText"], "새로 받은 파일 2개 · 보관할까요?") << seen.dump();
  EXPECT_EQ(seen["all"], "파일 있는 0개 모두 보관") << seen.dump();
  EXPECT_EQ(seen["allReceived"], "파일 있는 2개 모두 보관") << seen.dump();
  EXPECT_EQ(seen["tick"], "마지막 사본일 수 있음을 이해했어요") << seen.dump();
  EXPECT_EQ(seen["lockedUntilTick"], true) << seen.dump();
  EXPECT_EQ(seen["releasedText"], "보관을 풀었어요. 5초 안에 되돌릴 수 있어요. 되돌리기") << seen.dump();
  EXPECT_EQ(seen["releasedButton"], "보관 안 함🔒") << seen.dump();
  EXPECT_EQ(seen["undone"], true) << seen.dump();
  EXPECT_EQ(seen["undoneButton"], "보관 중") << seen.dump();
  EXPECT_EQ(seen["keptAll"], true) << seen.dump();
  EXPECT_EQ(seen["rows"], Json::parse(R"(["보관 중","보관 중","보관 중"])")) << seen.dump();
  EXPECT_EQ(seen["barAfter"], true) << seen.dump();
  EXPECT_EQ(seen["placeholder"], "http://192.168.0.5:9111") << seen.dump();
  EXPECT_EQ(seen["empty"], "그 컴퓨터의 주소를 적어 주세요.") << seen.dump();
  EXPECT_EQ(seen["emptyIsError"], true) << seen.dump();
  EXPECT_EQ(seen["busy"], "받는 중…") << seen.dump();
  EXPECT_EQ(seen["peer"], true) << seen.dump();
  EXPECT_EQ(seen["peerText"], "1개를 이 컴퓨터가 지킵니다 — SHOP.ART.") << seen.dump();

  // The daemon saw the release, the pin again and the two received files kept.
  const auto asked = daemon.requests();
  const auto count = [&](const std::string& target) {
    return std::count(asked.begin(), asked.end(), target);
  };
  EXPECT_EQ(count(std::string("POST /api/v0/pin/rm?arg=") + kOwn), 1) << testing::PrintToString(asked);
  EXPECT_GE(count(std::string("POST /api/v0/pin/add?arg=") + kOwn), 1) << testing::PrintToString(asked);
  EXPECT_EQ(count(std::string("POST /api/v0/pin/add?arg=") + kTea), 1) << testing::PrintToString(asked);
  EXPECT_EQ(count(std::string("POST /api/v0/pin/add?arg=") + kMug), 1) << testing::PrintToString(asked);
  EXPECT_EQ(other.requests(), std::vector<std::string>{"GET /api/pins"});
  // The keep file holds the three decisions, in ascending order.
  const Json kept = Json::parse(testing_support::read_file(app / "asset-keep.json"), nullptr, false);
  EXPECT_EQ(kept.value("decisions", Json()), (Json{{kTea, "keep"}, {kMug, "keep"}, {kOwn, "keep"}}))
      << kept.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The create screen from the maker's name to printed sheets: a certificate
// batch under a brand the wallet does not own yet. The brand is registered,
// waited out until the test mines its block, then the three certificates
// are made, their photos saved and all sheets printed.
const std::string kCreateProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };
    const type = (sel, value) => {
      const el = document.querySelector(sel);
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const view = () => document.querySelector('.create-page')?.dataset.view;

    document.querySelector('[data-page="create"]').click();
    seen.kinds = await until(() => view() === 'kinds');
    document.querySelector('[data-kind="certificate"]').click();
    // No brand yet: the maker's name is asked instead of a brand list.
    seen.maker = await until(() => document.querySelector('select[name="brand"]')?.closest('label')?.hidden === true);
    type('[name="title"]', '수료증 2026');
    type('[name="maker"]', '가나다');
    type('[name="recipients"]', '김하늘\n이바다\n박나래');
    document.querySelector('[name="photo_slot"]').click();
    document.querySelector('.create-check').click();
    seen.review = await until(() => view() === 'review');
    seen.reviewText = text('.create-facts');
    seen.bill = text('.create-bill');
    seen.lockedUntilTyped = document.querySelector('.create-make').disabled;
    type('.create-brand-typed', 'ganada');
    seen.enabled = !document.querySelector('.create-make').disabled;
    await shot('create-review');
    document.querySelector('.create-make').click();
    seen.hold = await until(() => document.querySelector('.modal:not([hidden]) .hold-count'));
    seen.holdTitle = text('.modal:not([hidden]) .modal-title');
    seen.brandWait = await until(() => view() === 'brand-wait');
    seen.draft = JSON.parse(localStorage.getItem('zulto-raven-create-draft') || 'null');
    await shot('create-brand-wait');

    // The test mines the brand's block once the shot is taken.
    seen.ready = await until(() => document.querySelector('.create-go-on'), 1500);
    document.querySelector('.create-go-on').click();
    seen.done = await until(() => view() === 'done', 1500);
    seen.made = [...document.querySelectorAll('.create-made-row .mono')].map((el) => el.textContent);
    seen.id = seen.draft?.historyId ?? null;

    // One photo for each recipient, as data URLs.
    const photo = (color) => {
      const canvas = document.createElement('canvas');
      canvas.width = 120;
      canvas.height = 160;
      const g = canvas.getContext('2d');
      g.fillStyle = color;
      g.fillRect(0, 0, 120, 160);
      return canvas.toDataURL('image/png');
    };
    seen.photos = (await call('create_photos_save', { id: seen.id, photos: [photo('#c33'), photo('#3c3'), photo('#33c')] })).value;

    seen.qr = await until(() => document.querySelector('.create-qr-img'), 25);
    seen.link = text('.create-link');
    await shot('create-done');
    document.querySelector('.create-print-all').click();
    seen.printed = await until(() => text('.create-done-out').startsWith('브라우저에서 열었어요'));
    seen.printText = text('.create-done-out');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(CreateWindow, registers_a_brand_waits_for_its_block_then_makes_and_prints_three_certificates) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 700}, {"confirmations", 6}}}));

  testing_support::TempDir outside;
  const fs::path opened = outside.path() / "opened.txt";
  const fs::path opener = outside.path() / "opener.sh";
  testing_support::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);

  fs::path app;
  Options options;
  options.script = kCreateProbe;
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_FILE_OPENER=" + opener.string(),
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  for (const char* name : {"create-review", "create-brand-wait", "create-done"}) {
    ASSERT_TRUE(session.wait_for(std::string("sablewick: main title SHOT ") + name, 300s))
        << name << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string(name) + ".png");
    if (std::string_view(name) == "create-brand-wait")
      node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));
  }
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["maker"], true) << seen.dump();
  EXPECT_EQ(seen["review"], true) << seen.dump();
  EXPECT_NE(seen["reviewText"].get<std::string>().find("새 브랜드 「GANADA」를 먼저 등록해요."),
            std::string::npos)
      << seen.dump();
  // 3 certificates (15 + the larger of 0.05 and 0.019) and the brand's 500.05.
  EXPECT_NE(seen["bill"].get<std::string>().find("드는 돈(어림): 515.1 RVN"), std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["lockedUntilTyped"], true) << seen.dump();
  EXPECT_EQ(seen["enabled"], true) << seen.dump();
  EXPECT_EQ(seen["holdTitle"], "이름 「GANADA」을(를) 등록해요") << seen.dump();
  EXPECT_EQ(seen["brandWait"], true) << seen.dump();
  EXPECT_EQ(seen["draft"]["stage"], "brand-sent") << seen.dump();
  EXPECT_EQ(seen["ready"], true) << seen.dump();
  EXPECT_EQ(seen["done"], true) << seen.dump();
  ASSERT_EQ(seen["made"].size(), 3U) << seen.dump();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = seen["made"][i].get<std::string>();
    EXPECT_TRUE(name.starts_with("GANADA#SURYO")) << name;
    EXPECT_TRUE(name.ends_with("-" + std::to_string(i + 1))) << name;
  }
  EXPECT_EQ(seen["photos"], 3) << seen.dump();
  // The QR code and the link need the build's verification page.
  EXPECT_EQ(seen["qr"], seen["link"].get<std::string>().starts_with("https://")) << seen.dump();
  EXPECT_EQ(seen["printed"], true) << seen.dump();

  // The printout: the three sheets, each with its photo, and it was handed to the opener.
  ASSERT_TRUE(seen["id"].is_string()) << seen.dump();
  const fs::path printout =
      app / "printouts" / ("certificate-" + seen["id"].get<std::string>() + "-all.html");
  ASSERT_TRUE(fs::exists(printout)) << printout;
  const std::string sheets = testing_support::read_file(printout);
  const auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = sheets.find(needle); at != std::string::npos; at = sheets.find(needle, at + needle.size()))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<section class=\"sheet"), 3U);
  EXPECT_EQ(count("<figure class=\"photo\"><img src=\"data:image/png;base64,"), 3U);
  for (const char* who : {"김하늘", "이바다", "박나래"})
    EXPECT_NE(sheets.find(who), std::string::npos) << who;
  EXPECT_NE(testing_support::read_file(opened).find(printout.string()), std::string::npos);

  // Each burn went to the node exactly once.
  const Json requests = node.rpc("standin_requests");
  std::size_t brand_issues = 0;
  std::size_t unique_issues = 0;
  for (const auto& r : requests) {
    const std::string method = r.value("method", "");
    if (method == "issue" && r["params"].is_array() && r["params"][0] == "GANADA") ++brand_issues;
    if (method == "issueunique") {
      ++unique_issues;
      EXPECT_EQ(r["params"][0], "GANADA") << r.dump();
      EXPECT_EQ(r["params"][1].size(), 3U) << r.dump();
    }
  }
  EXPECT_EQ(brand_issues, 1U) << requests.dump();
  EXPECT_EQ(unique_issues, 1U) << requests.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace


namespace {

// The new-asset sheet in the real window, on the stand-in node and the real
// IPFS daemon: a root with a file given through the file field (uploaded at
// the send), a sub-asset of it, a restricted asset and a batch of unique
// names. Each send goes through the countdown; the test mines between them.
// The steps of one issue through the new-asset sheet, for the probes below.
const std::string kWizardSteps = R"js(    const seen = { runs: {}, errors: [] };
    window.addEventListener('error', (e) => seen.errors.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => seen.errors.push(String(e.reason?.message ?? e.reason)));
    const ROOT = 'WIZROOT';
    const shot = async (name) => { document.title = 'SHOT ' + name; await sleep(2500); };
    const type = (sel, value) => {
      const el = document.querySelector(sel);
      if (!el) return false;
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    };
    const next = () => document.querySelector('#wizard-next');
    const press = () => next()?.click();
    const chainHas = async (name) => {
      for (let i = 0; i < 1500; i++) {
        poke();
        const taken = await call('name_taken', { name });
        if (taken.ok && taken.value === true) return true;
        await sleep(200);
      }
      return false;
    };
    // One issue through the sheet; `shots` names the screenshots to keep.
    // `tell` keeps the name's verdict and the send button's words in the report.
    // `pass`, when given, is typed into the pass-phrase question the send asks.
    const run = async ({ kind, name, file, amounts = {}, bulk, shots = false, tell = false, pass }) => {
      const r = {};
      document.querySelector('#wizard-open').click();
      r.open = await until(() => document.querySelector(`.kind-card[data-kind="${kind}"]`), 150);
      if (!r.open) return r;
      if (shots) await shot('wizard-step1');
      document.querySelector(`.kind-card[data-kind="${kind}"]`).click();
      press();
      type('#wizard-name', name);
      r.accepted = await until(() => next() && !next().disabled && text('.name-verdict') !== '', 300);
      if (!r.accepted || tell) r.verdict = text('.name-verdict');
      press();
      if (file) {
        const dt = new DataTransfer();
        dt.items.add(new File([new TextEncoder().encode(file.text)], file.name, { type: 'image/png' }));
        const input = document.querySelector('#wizard-file');
        input.files = dt.files;
        input.dispatchEvent(new Event('change'));
        r.file = text('.wizard-chosen').includes(file.name);
      }
      press();
      for (const [id, value] of Object.entries(amounts)) {
        const el = document.querySelector('#wizard-' + id);
        if (el?.type === 'checkbox') { el.checked = value; el.dispatchEvent(new Event('change')); }
        else type('#wizard-' + id, value);
      }
      if (bulk !== undefined) type('#wizard-bulk', bulk);
      press();
      r.balance = await until(() => document.querySelector('.wizard-never') || document.querySelector('.wizard-balance .bad'));
      type('#wizard-typed', name);
      if (tell) r.button = next()?.textContent ?? '';
      r.ready = await until(() => next() && !next().disabled, 50);
      if (shots) await shot('wizard-step5');
      press();
      if (pass) {
        r.asked = await until(() => document.querySelector('.modal:not([hidden]) form input[type="password"]'), 300);
        r.askedTitle = text('.modal:not([hidden]) form .modal-title');
        const form = document.querySelector('.modal:not([hidden]) form');
        if (form) { form.querySelector('input[type="password"]').value = pass; form.requestSubmit(); }
      }
      // The countdown runs first; then the result card, or a notice once the send is over.
      const settled = () => {
        if (document.querySelector('.wizard-result')) return true;
        const said = text('.wizard-notice');
        return said !== '' && !said.startsWith('보내는 중') && !said.includes('올리는 중') && !next().disabled;
      };
      r.done = await until(settled, 1500);
      // Titles are cut short: only the facts, and the notice when there is no result.
      r.issued = text('.wizard-result .wizard-result-title') === '발행했습니다';
      if (!r.issued) r.notice = text('.wizard-notice').slice(0, 120);
      r.txid = /^[0-9a-f]{64}$/.test(text('.wizard-result .wizard-txid'));
      if (shots) await shot('wizard-result');
      press();
      await until(() => !document.querySelector('#wizard'));
      return r;
    };

)js";

const std::string kWizardProbe = quitting_probe("  (async () => {\n" + kWizardSteps + R"js(    document.querySelector('[data-page="assets"]').click();
    seen.button = await until(() => document.querySelector('#wizard-open'));
    seen.runs.root = await run({ kind: 'root', name: ROOT, file: { name: 'logo.png', text: 'wizard root file bytes' }, amounts: { qty: '1000', units: '0' }, shots: true, tell: true });
    document.title = 'MINE root';
    seen.rootMined = await chainHas(ROOT);
    seen.runs.sub = await run({ kind: 'sub', name: ROOT + '/CAKE', amounts: { qty: '10' } });
    const first = await call('new_address', { label: 'first' });
    seen.runs.restricted = await run({ kind: 'restricted', name: '$' + ROOT, amounts: { qty: '100', verifier: 'true', to: first.value }, tell: true });
    seen.runs.bulk = await run({ kind: 'bulk', name: ROOT, bulk: 'A1\nB2\nA1\n', tell: true });
    document.title = 'MINE all';
    seen.allMined = (await chainHas(ROOT + '/CAKE')) && (await chainHas('$' + ROOT)) && (await chainHas(ROOT + '#B2'));
    seen.first = first.value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(AssetWizardWindow, issues_a_root_with_a_file_a_sub_a_restricted_asset_and_a_batch_each_sent_once) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon ipfs;
  standin::Node::Options node_options;
  node_options.assetindex = true;
  standin::Node node(node_options);
  // A caught-up chain, so name look-ups are believed.
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 3000}, {"confirmations", 1}}}));
  const Json miner = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_requests_clear");

  Options options;
  options.script = kWizardProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(ipfs.api_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(ipfs.repo().gateway_port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"wizard-step1", "wizard-step5", "wizard-result"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title MINE root", 300s)) << session.err();
  node.rpc("generatetoaddress", Json::array({1, miner}));
  // The owner token's address once the root is in a block: the sub's issue
  // must hand it back there.
  Json holders;
  for (int i = 0; i < 100; ++i) {
    holders = node.rpc("listaddressesbyasset", Json::array({"WIZROOT!"}));
    if (holders.is_object() && !holders.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(holders.is_object() && holders.size() == 1u) << holders.dump();
  const std::string token_home = holders.begin().key();

  ASSERT_TRUE(session.wait_for("sablewick: main title MINE all", 300s)) << session.err();
  node.rpc("generatetoaddress", Json::array({1, miner}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["button"], true) << seen.dump();
  for (const char* run : {"root", "sub", "restricted", "bulk"}) {
    SCOPED_TRACE(run);
    const Json& r = seen["runs"][run];
    EXPECT_EQ(r["ready"], true) << r.dump();
    EXPECT_EQ(r["issued"], true) << r.dump();
    EXPECT_EQ(r["txid"], true) << r.dump();
  }
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["file"], true) << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["verdict"], "쓸 수 있는 이름입니다") << seen.dump();
  EXPECT_EQ(seen["runs"]["root"]["button"], "발행하기 · 500 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["runs"]["bulk"]["verdict"], "찾았습니다 — 이 자산에 얹습니다") << seen.dump();
  EXPECT_EQ(seen["runs"]["bulk"]["button"], "발행하기 · 10 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["runs"]["restricted"]["button"], "발행하기 · 1500 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["allMined"], true) << seen.dump();

  // Each burning method once, with the parameters the sheet chose.
  std::map<std::string, std::vector<Json>> sent;
  for (const Json& r : node.rpc("standin_requests")) {
    const std::string method = r.value("method", "");
    if (method == "issue" || method == "issueunique" || method == "issuerestrictedasset" ||
        method == "issuequalifierasset" || method == "reissue")
      sent[method].push_back(r["params"]);
  }
  ASSERT_EQ(sent["issue"].size(), 2u) << Json(sent).dump();
  ASSERT_EQ(sent["issueunique"].size(), 1u) << Json(sent).dump();
  ASSERT_EQ(sent["issuerestrictedasset"].size(), 1u) << Json(sent).dump();
  EXPECT_TRUE(sent["issuequalifierasset"].empty());
  EXPECT_TRUE(sent["reissue"].empty());

  const Json& root = sent["issue"][0];
  ASSERT_EQ(root.size(), 8u) << root.dump();
  EXPECT_EQ(root[0], "WIZROOT");
  EXPECT_EQ(root[1], 1000);
  EXPECT_EQ(root[2], "");
  EXPECT_EQ(root[3], "") << "a root needs no owner token";
  EXPECT_EQ(root[4], 0);
  EXPECT_EQ(root[5], true);
  EXPECT_EQ(root[6], true);
  const std::string cid = root[7].get<std::string>();
  // The file really went to the daemon: its content under the issued hash.
  std::string content;
  EXPECT_EQ(ipfs_testing::post(ipfs.api_port(), "/api/v0/cat?arg=" + cid, &content), 200) << cid;
  EXPECT_EQ(content, "wizard root file bytes");

  const Json& sub = sent["issue"][1];
  ASSERT_EQ(sub.size(), 8u) << sub.dump();
  EXPECT_EQ(sub[0], "WIZROOT/CAKE");
  EXPECT_EQ(sub[1], 10);
  EXPECT_EQ(sub[3], token_home) << "the parent's owner token goes back where it was";
  EXPECT_EQ(sub[6], false);
  const Json after = node.rpc("listaddressesbyasset", Json::array({"WIZROOT!"}));
  EXPECT_EQ(after, Json({{token_home, 1}})) << after.dump();

  const Json& batch = sent["issueunique"][0];
  EXPECT_EQ(batch[0], "WIZROOT");
  EXPECT_EQ(batch[1], Json::parse(R"(["A1","B2"])")) << "a repeated line is one name";

  const Json& restricted = sent["issuerestrictedasset"][0];
  EXPECT_EQ(restricted[0], "$WIZROOT");
  EXPECT_EQ(restricted[1], 100);
  EXPECT_EQ(restricted[2], "true");
  EXPECT_EQ(restricted[3], seen["first"]);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// An encrypted wallet: the sheet asks the pass phrase once and hands it to
// the issue, which opens the wallet for that one send and locks it again.
const std::string kWizardLockedProbe = quitting_probe("  (async () => {\n" + kWizardSteps + R"js(    document.querySelector('[data-page="assets"]').click();
    await until(() => document.querySelector('#wizard-open'));
    seen.runs.root = await run({ kind: 'root', name: 'LOCKROOT', amounts: { qty: '5' }, pass: 'wizard pass phrase', tell: true });
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(AssetWizardWindow, a_locked_wallet_is_opened_for_the_one_issue_and_locked_right_after) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 800}, {"confirmations", 1}}}));
  node.rpc("encryptwallet", Json::array({"wizard pass phrase"}));
  ASSERT_TRUE(node.wait_exit(30s)) << "the node stops after the encryption";
  node.restart();
  node.rpc("standin_requests_clear");

  Options options;
  options.script = kWizardLockedProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& r = (*probe)["runs"]["root"];
  EXPECT_EQ(r["asked"], true) << r.dump();
  EXPECT_EQ(r["askedTitle"], "지갑 암호") << r.dump();
  EXPECT_EQ(r["issued"], true) << r.dump();

  // The wallet opened once, for the issue alone, and was locked right after.
  std::vector<std::string> order;
  std::vector<Json> opens;
  for (const Json& q : node.rpc("standin_requests")) {
    const std::string method = q.value("method", "");
    if (method == "walletpassphrase") opens.push_back(q["params"]);
    if (method == "walletpassphrase" || method == "walletlock" || method == "issue") order.push_back(method);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"walletpassphrase", "issue", "walletlock"})) << Json(order).dump();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_LE(opens[0][1].get<double>(), 60.0) << "no long unlock for the upload: " << opens[0].dump();
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The shop map from the desk, like an owner: the sidebar's map row leads to the
// map card, which is filled from the shop settings and published; the shop is
// then closed in the settings pane and finally taken off the map. Each state
// is kept as a screenshot and the relays hold what went out.
const std::string kMapProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const status = () => text('#map-card .map-status');
    const row = () => document.querySelector('.status-row[data-row="map"]');
    const rowState = () => row()?.querySelector('.row-state')?.textContent;

    seen.row = await until(() => row()?.offsetParent && rowState() === '지도: 안 올림');
    row().click();
    seen.card = await until(() => document.querySelector('#map-name')?.offsetParent && status() === '지도: 안 올림');
    seen.filled = await until(() => document.querySelector('#map-name').value === '소나무 카페' &&
                                    document.querySelector('#map-link').value === 'https://sonamu.example.com');
    seen.fixedNote = text('#map-card .map-link-note');
    document.querySelector('[data-category="cafe"]').click();
    document.querySelector('[data-area="wydk8"]').click();
    seen.ready = await until(() => document.querySelector('#map-publish') && !document.querySelector('#map-publish').disabled);
    seen.preview = text('#map-card .map-preview');
    seen.issuer = text('#map-card .map-issuer-address');
    await shot('map-draft');
    document.querySelector('#map-publish').click();
    seen.published = await until(() => text('#map-card .map-result') !== '');
    seen.publishedText = text('#map-card .map-result');
    seen.beat = await until(() => status().startsWith('지도: 올림 · 영업 중 신호 '));
    seen.beatLine = status();
    seen.rowOn = rowState();
    seen.again = text('#map-publish');
    await shot('map-published');

    document.querySelector('[data-page="settings"]').click();
    seen.pane = await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#shop-closed_now')?.offsetParent;
    });
    document.querySelector('#shop-closed_now').click();
    seen.saved = await until(() => document.querySelector('.shop-save-status')?.textContent === '저장했어요.');
    document.querySelector('[data-page="shop"]').click();
    seen.closed = await until(() => status() === '지도: 올림 · 지금 닫음 — 손님 지도에는 「쉬는 중」으로 보여요');
    await shot('map-closed');

    document.querySelector('#map-withdraw').click();
    seen.asked = await until(() => document.querySelector('.modal:not([hidden]) .modal-actions button:last-child'));
    seen.question = text('.modal:not([hidden])');
    document.querySelector('.modal:not([hidden]) .modal-actions button:last-child').click();
    seen.withdrawn = await until(() => text('#map-card .map-result') === '지도에서 내렸어요.' && status() === '지도: 안 올림');
    seen.withdrawHidden = document.querySelector('#map-withdraw').hidden;
    await shot('map-withdrawn');

    seen.rowAfter = rowState();
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

std::vector<Json> stored_events(const doubles::RelayDouble& relay) {
  std::vector<Json> out;
  for (const auto& e : relay.stored())
    out.push_back(Json::parse(e.dump()));
  return out;
}

TEST(MapWindow, the_map_card_publishes_then_the_shop_closes_and_leaves_the_map) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  doubles::RelayDouble secure{true};
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;

  Options options;
  options.script = kMapProbe;
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_NOSTR_RELAYS=" + secure.url() + "," + plain_a.url() + "," + plain_b.url(),
                 "SABLEWICK_EXTRA_CA=" + secure.ca_file().string()};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 카페"},
                                                        {"order_url", "https://sonamu.example.com"},
                                                        {"chain_asset", "SW.S.SONAMU"}}
                                                       .dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"map-draft", "map-published", "map-closed", "map-withdrawn"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["row"], true) << seen.dump();
  EXPECT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["filled"], true) << seen.dump();
  EXPECT_EQ(seen["fixedNote"], "고정 주소예요. 손님 지도의 [가게 열기]가 이 주소를 엽니다.") << seen.dump();
  EXPECT_EQ(seen["ready"], true) << seen.dump();
  EXPECT_NE(seen["preview"].get<std::string>().find("안양 만안구 · 안양 동안구 · 군포시 (wydk8) 약 5km 칸"),
            std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["publishedText"],
            "올렸어요. 손님 지도에 곧 보입니다 — 이 컴퓨터가 켜져 있는 동안 「영업 중」으로 떠요.")
      << seen.dump();
  EXPECT_EQ(seen["beat"], true) << seen.dump();
  EXPECT_EQ(seen["beatLine"], "지도: 올림 · 영업 중 신호 1분 전 보냄") << seen.dump();
  EXPECT_EQ(seen["again"], "고친 내용 다시 올리기") << seen.dump();
  EXPECT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["closed"], true) << seen.dump();
  EXPECT_NE(seen["question"].get<std::string>().find("지도에서 내릴까요?"), std::string::npos) << seen.dump();
  EXPECT_NE(seen["question"].get<std::string>().find("손님 지도에서 가게와 「영업 중」 표시가 사라집니다."),
            std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["withdrawn"], true) << seen.dump();
  EXPECT_EQ(seen["withdrawHidden"], true) << seen.dump();
  EXPECT_EQ(seen["rowOn"], "지도: 올림") << seen.dump();
  EXPECT_EQ(seen["rowAfter"], "지도: 안 올림") << seen.dump();

  // The file says the shop left the map and keeps the card's fields.
  const Json file = Json::parse(testing_support::read_file(app / "map.json"), nullptr, false);
  ASSERT_TRUE(file.is_object()) << testing_support::read_file(app / "map.json");
  EXPECT_EQ(file["registered"], false) << file.dump();
  EXPECT_EQ(file["name"], "소나무 카페") << file.dump();
  EXPECT_EQ(file["category"], "cafe") << file.dump();
  EXPECT_EQ(file["area"], "wydk8") << file.dump();

  // Every relay got the card signed by the address the page showed, a beat,
  // the withdrawal of the presence when the shop closed and, last, the one
  // naming both.
  const std::string issuer = seen["issuer"].get<std::string>();
  ASSERT_FALSE(issuer.empty()) << seen.dump();
  for (const auto* relay : {&secure, &plain_a, &plain_b}) {
    const auto events = stored_events(*relay);
    std::vector<int> kinds;
    for (const auto& e : events)
      kinds.push_back(e["kind"].get<int>());
    ASSERT_GE(events.size(), 4u) << relay->url();
    EXPECT_EQ(kinds.front(), 31402) << relay->url();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 31403), kinds.end()) << relay->url();
    const Json card = Json::parse(events.front()["content"].get<std::string>());
    EXPECT_EQ(card["issuer"], issuer);
    EXPECT_EQ(card["name"], "소나무 카페");
    EXPECT_EQ(card["category"], "cafe");
    EXPECT_EQ(card["area"], "wydk8");
    EXPECT_EQ(card["shopUrl"], "https://sonamu.example.com");
    std::vector<std::size_t> card_tags;
    for (const auto& e : events) {
      if (e["kind"] != 5) continue;
      std::size_t a_tags = 0;
      for (const auto& t : e["tags"])
        if (t[0] == "a") ++a_tags;
      card_tags.push_back(a_tags);
    }
    // The closing names the presence only; leaving the map names both, and comes last.
    ASSERT_GE(card_tags.size(), 2u) << relay->url();
    EXPECT_EQ(card_tags.front(), 1u) << relay->url();
    EXPECT_EQ(card_tags.back(), 2u) << relay->url();
    EXPECT_EQ(kinds.back(), 5) << relay->url();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The member page at the counter, like an owner with a door on a Shelly relay:
// the member-data policy and a group are set, the door is registered, a member
// is registered on a member number the wallet already holds (nothing is
// issued), and then found and let in. The relay gets one switch request, the
// pass one visit and the door log one entry.
const std::string kMemberProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    document.querySelector('[data-goto="door"]').click();
    seen.page = await until(() => document.querySelector('.member-roster')?.offsetParent);

    // The policy, a group and the door, through the bridge as the panels send them.
    seen.policy = (await call('member_privacy_set', { level: 'name_last4', retentionMonths: 3 })).value;
    seen.groups = (await call('member_groups_set', { groups: ['아침반'] })).value;
    seen.saveDoor = await call('door_save', { id: '정문', name: '정문', ip: SHELLY, gen: 2, channel: 0, seconds: 5, user: 'admin', password: 'door-pass' });
    // The door panel loads the list, and check-in takes its first door.
    document.querySelector('[data-act="panel-doors"]').click();
    seen.door = await until(() => [...document.querySelectorAll('.door-list *')].some((e) => e.textContent === '정문'));
    seen.doors = (await call('door_list')).value;
    await shot('member-panels');
    document.querySelector('[data-act="panel-doors"]').click();
    document.querySelector('[data-act="new-member"]').click();
    const number = () => document.querySelector('.member-sheet [data-f="number"]');
    seen.numbers = await until(() => [...(number()?.options ?? [])].some((o) => o.value === 'GYM/M#GM7C'));
    seen.offered = [...number().options].map((o) => o.textContent);
    number().value = 'GYM/M#GM7C';
    number().dispatchEvent(new Event('change'));
    seen.numberNote = text('.member-sheet .member-number-note');
    seen.range = await until(() => text('.member-sheet .member-range').includes(' ~ '));
    document.querySelector('.member-sheet [data-f="name"]').value = '김하늘';
    document.querySelector('.member-sheet [data-f="phone"]').value = '010-1234-5678';
    document.querySelector('.member-sheet [data-f="consent"]').checked = true;
    seen.consentText = text('.member-sheet .member-consent-text');
    seen.chips = [...document.querySelectorAll('.member-sheet [data-group]')].map((b) => b.dataset.group);
    document.querySelector('.member-sheet [data-group="아침반"]')?.click();
    await shot('member-sheet');
    document.querySelector('.member-sheet [data-act="save"]').click();
    seen.saved = await until(() => text('.member-sheet .card-title') === '회원 고치기');
    seen.savedLine = text('.member-sheet .member-sheet-line');
    seen.listed = await until(() => document.querySelector('.member-row[data-asset="GYM/M#GM7C"]'));
    const search = document.querySelector('.member-search');
    search.value = '하늘';
    search.dispatchEvent(new Event('input'));
    const card = () => document.querySelector('.member-card[data-asset="GYM/M#GM7C"]');
    seen.found = await until(() => card()?.querySelector('[data-act="enter"]'));
    seen.verdict = card().querySelector('.member-verdict').textContent;
    card().querySelector('[data-act="enter"]').click();
    seen.entered = await until(() => text('.member-line').startsWith('입장'));
    seen.line = text('.member-line');
    await shot('member-entered');
    seen.log = (await call('door_log')).value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(MemberWindow, registers_a_member_on_a_held_number_and_lets_them_in_through_the_door_once) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"GYM", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("issue", Json::array({"GYM/M", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("issueunique", Json::array({"GYM/M", Json::array({"GM7C", "TEQ6"})}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("standin_requests_clear");

  doubles::ShellyDouble::Options relay_options;
  relay_options.password = "door-pass";
  doubles::ShellyDouble relay(relay_options);

  Options options;
  options.script = "const SHELLY = '" + relay.address() + "';\n" + kMemberProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "GYM"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"member-panels", "member-sheet", "member-entered"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["policy"], Json::parse(R"({"level":"name_last4","retention_months":3})")) << seen.dump();
  EXPECT_EQ(seen["groups"], Json::array({"아침반"})) << seen.dump();
  EXPECT_EQ(seen["door"], true) << seen.dump();
  ASSERT_EQ(seen["doors"]["doors"].size(), 1u) << seen.dump();
  EXPECT_EQ(seen["doors"]["doors"][0]["ip"], relay.address()) << seen.dump();
  EXPECT_EQ(seen["chips"], Json::array({"아침반"})) << seen.dump();
  ASSERT_EQ(seen["numbers"], true) << seen.dump();
  const Json offered = seen["offered"];
  EXPECT_NE(std::find(offered.begin(), offered.end(), Json("GM7C · 여분")), offered.end()) << seen.dump();
  EXPECT_EQ(offered.back(), "새로 발급 (5 RVN 소각)") << seen.dump();
  EXPECT_EQ(seen["numberNote"], "이미 있는 번호를 씁니다 — 소각되는 RVN이 없습니다") << seen.dump();
  EXPECT_EQ(seen["range"], true) << seen.dump();
  EXPECT_NE(seen["consentText"].get<std::string>().find("3"), std::string::npos) << seen.dump();
  ASSERT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["savedLine"], "저장했습니다") << seen.dump();
  EXPECT_EQ(seen["listed"], true) << seen.dump();
  ASSERT_EQ(seen["found"], true) << seen.dump();
  EXPECT_EQ(seen["verdict"], "들어오세요") << seen.dump();
  ASSERT_EQ(seen["entered"], true) << seen.dump();
  EXPECT_EQ(seen["line"], "입장 · 문 열렸습니다") << seen.dump();

  // One pulse at the relay, after its Digest login.
  EXPECT_EQ(relay.switched(), std::vector<std::string>{"/rpc/Switch.Set?id=0&on=true&toggle_after=5"});

  // One visit on the pass, which was saved on the held number.
  const Json book = Json::parse(testing_support::read_file(app / "passes.json"), nullptr, false);
  ASSERT_TRUE(book.is_object()) << testing_support::read_file(app / "passes.json");
  ASSERT_EQ(book["passes"].size(), 1u) << book.dump();
  const Json& pass = book["passes"][0];
  EXPECT_EQ(pass["asset"], "GYM/M#GM7C") << pass.dump();
  EXPECT_EQ(pass["name"], "김하늘") << pass.dump();
  EXPECT_EQ(pass["phone"], "5678") << pass.dump();
  EXPECT_EQ(pass["visits"].size(), 1u) << pass.dump();
  EXPECT_EQ(pass["groups"], Json::array({"아침반"})) << pass.dump();

  // One log entry: the door opened for that member.
  ASSERT_EQ(seen["log"]["log"].size(), 1u) << seen.dump();
  const Json& entry = seen["log"]["log"][0];
  EXPECT_EQ(entry["asset"], "GYM/M#GM7C") << entry.dump();
  EXPECT_EQ(entry["door"], "정문") << entry.dump();
  EXPECT_EQ(entry["opened"], true) << entry.dump();

  // Nothing was issued: the number was already on the chain.
  for (const Json& r : node.rpc("standin_requests"))
    EXPECT_NE(r.value("method", ""), "issue") << r.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The shop page's group-buy tab with a sold-out group buy: the board shows the
// item full with its waiting customer (whose name is a script, shown as text),
// the owner enters a parcel for the paid order, and the editor makes a second
// menu item a group buy, saved through the shop settings.
const std::string kGroupBuyProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const slot = () => document.querySelector('[data-slot="groupbuy"]');
    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="groupbuy"]'));
    seen.tab = text('.tab-link[data-shop-tab="groupbuy"]');
    document.querySelector('.tab-link[data-shop-tab="groupbuy"]').click();
    const card = () => document.querySelector('.gb-card[data-item="딸기"]');
    seen.card = await until(() => card()?.offsetParent && card().querySelector('.gb-waiting'));
    seen.state = card()?.querySelector('.gb-state')?.textContent ?? '';
    seen.terms = card()?.querySelector('.gb-terms')?.textContent ?? '';
    seen.who = card()?.querySelector('.gb-waiting .gb-who')?.textContent ?? '';
    seen.markup = Boolean(slot().querySelector('img, script'));
    seen.intro = text('.gb-intro-text');
    card().querySelector('details.gb-orders').open = true;
    await shot('groupbuy-board');

    const row = card().querySelector('.gb-orders li');
    row.querySelector('select').value = '우체국';
    row.querySelector('.gb-number-in').value = '6000-1234-5678';
    row.querySelector('.gb-ship').click();
    seen.shipped = await until(() => card()?.querySelector('.gb-orders .gb-number')?.textContent === '600012345678');

    const editor = document.querySelector('details.gb-editor');
    editor.open = true;
    const pear = () => editor.querySelector('.gb-edit-row[data-item="배"]');
    await until(() => pear());
    const put = (cls, v) => { const el = pear().querySelector(cls); el.value = v; el.dispatchEvent(new Event('input')); };
    pear().querySelector('.gb-on').click();
    put('.gb-pickup', '2999-12-24');
    put('.gb-deadline', '2999-12-20');
    put('.gb-max', '');
    editor.querySelector('.gb-save').click();
    seen.refused = await until(() => text('.gb-editor-note') === '배: 최대 수량을 적어 주세요.');
    put('.gb-max', '12');
    editor.querySelector('.gb-save').click();
    seen.saved = await until(() => text('.gb-editor-note').startsWith('저장했어요.'));
    seen.pearCard = await until(() => document.querySelector('.gb-card[data-item="배"]'));
    await shot('groupbuy-editor');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(GroupBuyWindow, the_board_shows_a_sold_out_group_buy_takes_a_parcel_and_the_editor_saves_the_menu) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const std::string evil = "<img src=x onerror=\"document.title='PWNED'\">";
  Options options;
  options.script = kGroupBuyProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    const Json menu = Json::parse(R"([
      {"name": "딸기", "price": 20000, "kind": "stock", "stock": 2,
       "group": {"pickup": "2999-12-31", "deadline": "2999-12-30", "min": 3}},
      {"name": "배", "price": 9000, "kind": "plain"}])");
    testing_support::write_file(app / "shop.json",
                                Json{{"name", "과일 가게"}, {"currency", "KRW"}, {"menu", menu}}.dump());
    const Json paid = Json::parse(R"([
      {"order": "RPaidOrder0000000000000000000000AA", "item": "딸기", "qty": 2, "rvn": 40, "at": 1, "refunded": false}])");
    const Json wait = Json::array({Json{{"id", 1},
                                        {"key", std::string(32, 'a')},
                                        {"item", "딸기"},
                                        {"qty", 1},
                                        {"name", evil},
                                        {"contact", "010-2222-3333"},
                                        {"at", 1},
                                        {"state", "waiting"}}});
    testing_support::write_file(
        app / "groupbuy.json",
        Json{{"paid", paid}, {"wait", wait}, {"ship", Json::object()}, {"window_h", 24}, {"next_id", 2}}
            .dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"groupbuy-board", "groupbuy-editor"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["tab"], "공동구매") << seen.dump();
  ASSERT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["state"], "다 찼어요 · 대기 신청만 받아요") << seen.dump();
  EXPECT_EQ(seen["terms"], "받는 날 2999-12-31 · 마감일 2999-12-30 · 확정 2 / 최대 2 · 최소 3")
      << seen.dump();
  EXPECT_EQ(seen["who"], evil + " · 010-2222-3333 × 1") << seen.dump();
  EXPECT_EQ(seen["markup"], false) << seen.dump();
  EXPECT_EQ(seen["intro"],
            "메뉴판 품목에 받는 날·마감일·최소 수량을 붙이면 공동구매가 돼요. 최대 수량은 「남은 "
            "수량」이에요. 결제한 "
            "분부터 확정되고, 다 차면 손님은 대기 신청만 할 수 있어요. 결제한 예약은 손님이 취소할 수 "
            "없어요. 마감까지 "
            "최소 수량이 안 모이면 「환불 대기」에 떠요.")
      << seen.dump();
  EXPECT_EQ(seen["shipped"], true) << seen.dump();
  EXPECT_EQ(seen["refused"], true) << seen.dump();
  EXPECT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["pearCard"], true) << seen.dump();

  const Json store = Json::parse(testing_support::read_file(app / "groupbuy.json"), nullptr, false);
  ASSERT_TRUE(store.is_object());
  EXPECT_EQ(store["ship"]["RPaidOrder0000000000000000000000AA"]["number"], "600012345678") << store.dump();
  EXPECT_EQ(store["ship"]["RPaidOrder0000000000000000000000AA"]["url"],
            "https://service.epost.go.kr/trace.RetrieveDomRigiTraceList.comm?sid1=600012345678")
      << store.dump();
  const Json shop = Json::parse(testing_support::read_file(app / "shop.json"), nullptr, false);
  ASSERT_TRUE(shop.is_object());
  EXPECT_EQ(shop["menu"][1]["group"],
            Json::parse(R"({"pickup": "2999-12-24", "deadline": "2999-12-20", "min": 1})"))
      << shop.dump();
  EXPECT_EQ(shop["menu"][1]["stock"], 12) << shop.dump();
  EXPECT_EQ(shop["menu"][1]["kind"], "stock") << shop.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The talk page in the window: rooms from a relay that also serves a forged
// room and posts with markup, which show as text or not at all; a room made
// from the "방 만들기" box, opened, and renamed from its settings. The relay
// checks every event the program signed with nostr-tools.
const std::string kTalkProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    const names = () => [...document.querySelectorAll('#page-talk .talk-room-btn-name')].map((e) => e.textContent);
    document.querySelector('[data-page="talk"]').click();
    seen.rooms = await until(() => names().includes('<img src=x onerror=alert(1)>'));
    seen.names = names();
    seen.post = await until(() => document.querySelector('#page-talk .talk-content'));
    seen.posts = [...document.querySelectorAll('#page-talk .talk-content')].map((e) => e.textContent);
    seen.markupElements = document.querySelectorAll('#page-talk script, #page-talk img, #page-talk b').length;
    await shot('talk-rooms');

    document.querySelector('[data-act="talk-maker"]').click();
    seen.maker = await until(() => document.querySelector('[data-field="room-asset"] option'));
    seen.firstChoice = text('[data-field="room-asset"] option');
    type('[data-field="room-name"]', ' 소나무 이야기 ');
    type('[data-field="room-about"]', '오늘의 빵');
    document.querySelector('[data-act="talk-make"]').click();
    seen.made = await until(() => text('#page-talk .talk-rooms > .talk-line') === '방을 만들었습니다' && names().includes('소나무 이야기'));
    const made = [...document.querySelectorAll('#page-talk .talk-room-btn')].find((b) => b.querySelector('.talk-room-btn-name')?.textContent === '소나무 이야기');
    made.click();
    seen.settings = await until(() => !document.querySelector('[data-act="talk-settings"]').hidden && text('#page-talk .talk-empty') === '아직 글이 없습니다.');
    await shot('talk-made');

    document.querySelector('[data-act="talk-settings"]').click();
    type('[data-field="meta-name"]', '소나무 수다');
    document.querySelector('[data-act="talk-meta-save"]').click();
    seen.renamed = await until(() => document.querySelector('.talk-settings .talk-line p') && names().includes('소나무 수다'));
    seen.renameLines = [...document.querySelectorAll('.talk-settings .talk-line p')].map((e) => e.textContent);
    await shot('talk-renamed');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(TalkWindow, the_talk_page_lists_signed_rooms_as_text_makes_a_room_and_renames_it) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string sk_mine = "0000000000000000000000000000000000000000000000000000000000000003";
  const std::string sk_other = "0000000000000000000000000000000000000000000000000000000000000005";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  Json sign = Json::array();
  auto room = [&](const std::string& name, const std::string& about, std::int64_t at) {
    sign.push_back({{"sk", sk_other},
                    {"kind", 40},
                    {"created_at", at},
                    {"tags", Json::array({Json::array({"t", "ravencoin"})})},
                    {"content", Json{{"name", name}, {"about", about}, {"asset", ""}}.dump()}});
  };
  room("<img src=x onerror=alert(1)>", "<script>document.title='HACKED'</script>", now - 600);
  room("위조된 방", "", now - 500);
  sign.push_back({{"sk", sk_other},
                  {"kind", 1},
                  {"created_at", now - 300},
                  {"tags", Json::array({Json::array({"t", "ravencoin"})})},
                  {"content", "<b>굵게</b> <script>document.title='HACKED'</script>"}});
  const Json events = oracle::run("nostr_event.mjs", Json{{"sign", sign}})["signed"];
  doubles::NodeRelay relay(Json::array(
      {{{"event", events[0]}}, {{"event", events[1]}, {"forge", "sig"}}, {{"event", events[2]}}}));
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;

  Options options;
  options.script = kTalkProbe;
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_NOSTR_RELAYS=" + relay.url() + "," + plain_a.url() + "," + plain_b.url(),
                 "SABLEWICK_EXTRA_CA=" + relay.ca_file().string()};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "talkkey.json",
                                Json{{"sk", sk_mine}, {"from", "random"}, {"path", "random"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"talk-rooms", "talk-made", "talk-renamed"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  ASSERT_EQ(seen["rooms"], true) << seen.dump();
  EXPECT_EQ(seen["names"], Json::array({"레이븐 이야기", "<img src=x onerror=alert(1)>"})) << seen.dump();
  EXPECT_EQ(seen["posts"], Json::array({"<b>굵게</b> <script>document.title='HACKED'</script>"}))
      << seen.dump();
  EXPECT_EQ(seen["markupElements"], 0) << seen.dump();
  EXPECT_EQ(seen["firstChoice"], "누구나 (자산 없이)") << seen.dump();
  ASSERT_EQ(seen["made"], true) << seen.dump();
  EXPECT_EQ(seen["settings"], true) << seen.dump();
  ASSERT_EQ(seen["renamed"], true) << seen.dump();
  ASSERT_FALSE(seen["renameLines"].empty()) << seen.dump();
  EXPECT_EQ(seen["renameLines"][0], "이름을 바꿨어요. 공개 릴레이 1곳 중 1곳이 받았어요.") << seen.dump();

  // What the program signed, as nostr-tools read it at the relay.
  std::vector<Json> published;
  for (const auto& line : relay.logged("EVENT"))
    published.push_back(Json::parse(line.dump()));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]["event"]["kind"], 40);
  EXPECT_EQ(published[0]["event"]["content"], R"({"name":"소나무 이야기","about":"오늘의 빵","asset":""})");
  EXPECT_EQ(published[1]["event"]["kind"], 41);
  EXPECT_EQ(published[1]["event"]["content"], R"({"name":"소나무 수다","about":"오늘의 빵","picture":""})");
  for (const auto& line : published) {
    EXPECT_EQ(line["verified"], true) << line.dump();
    EXPECT_EQ(line["stringified"], true) << line.dump();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The fan club box on the talk page, like an owner who issued an album: the
// box mounts in the talk page's slot, folded; opened, it lists the wallet's
// assets with their rooms, says why fans cannot be counted on a node without
// the asset index, sends one announcement into the album's room after asking,
// and opens the room maker for an issued asset without a room. Names from the
// relays stay text.
const std::string kFanclubProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="talk"]').click();
    seen.mounted = await until(() => document.querySelector('#fanclub-box .fan-card'));
    seen.folded = !document.querySelector('#fanclub-box details').open;
    document.querySelector('#fan-toggle').click();
    seen.rows = await until(() => document.querySelectorAll('#fanclub-box .fan-row').length === 3);
    seen.say = text('#fanclub-box .fan-say');
    // The cautions are long: only a difference comes back.
    const limits = [...document.querySelectorAll('#fanclub-box .fan-limit-lines li')].map((li) => li.textContent);
    seen.limits = JSON.stringify(limits) === JSON.stringify(LIMITS) ? 'same' : limits;
    seen.mine = text('.fan-row[data-asset="SABLE"] .fan-mine');
    seen.roomNames = text('.fan-row[data-asset="SABLE"] .fan-room-names');
    seen.quiet = text('.fan-row[data-asset="QUIET"] .fan-room-line');
    document.querySelector('.fan-row[data-asset="SABLE"] .fan-count').click();
    seen.counted = await until(() => text('.fan-row[data-asset="SABLE"] .fan-holders') !== '');
    seen.count = text('.fan-row[data-asset="SABLE"] .fan-holders');
    document.querySelector('.fan-row[data-asset="SABLE"] input[type=checkbox]').click();
    document.querySelector('#fan-text').value = '새 음반이 나왔어요 <b>굵게</b>';
    document.querySelector('#fan-link').value = 'https://sable.example/album';
    document.querySelector('#fan-send').click();
    seen.asked = await until(() => text('.modal:not([hidden]) .modal-title') === '이 글을 보낼까요?');
    seen.question = text('.modal:not([hidden]) .confirm-lines');
    await shot('fanclub-confirm');
    document.querySelector('.modal:not([hidden]) .modal-actions .primary-btn').click();
    seen.sent = await until(() => text('#fanclub-box .fan-sent-say') !== '', 1500);
    seen.sentSay = text('#fanclub-box .fan-sent-say');
    seen.went = [...document.querySelectorAll('#fanclub-box .fan-went li .fan-place')].map((e) => e.textContent);
    seen.markup = document.querySelectorAll('#fanclub-box img, #fanclub-box b').length;
    document.querySelector('#fanclub-box .fan-result').scrollIntoView({ block: 'end' });
    await shot('fanclub-sent');
    // An issued asset without a room opens the talk page's room maker for it.
    seen.mineLine = text('.fan-row[data-asset="MINE"] .fan-room-line p');
    document.querySelector('.fan-row[data-asset="MINE"] .fan-make-room').click();
    const maker = () => document.querySelector('.talk-maker');
    seen.maker = await until(() => maker() && !maker().hidden && maker().querySelector('[data-field="room-asset"]').value === 'MINE');
    seen.makerName = maker().querySelector('[data-field="room-name"]').value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(FanclubWindow, the_box_lists_the_assets_and_sends_one_announcement_into_the_album_room) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  Json assets = Json::object();
  assets["SABLE"] = Json{{"amount", 10}};
  assets["SABLE!"] = Json{{"amount", 1}};
  assets["QUIET"] = Json{{"amount", 1}};
  assets["MINE"] = Json{{"amount", 3}};
  assets["MINE!"] = Json{{"amount", 1}};
  node.rpc("standin_set", Json::array({Json{{"assets", assets}}}));

  const std::string room_name = "<img src=x onerror=alert(1)>";
  const Json room = nostr_oracle::room("0000000000000000000000000000000000000000000000000000000000000007", room_name,
                                        "SABLE", static_cast<std::int64_t>(::time(nullptr)) - 600);

  doubles::RelayDouble secure{true};
  doubles::RelayDouble plain;
  for (auto* relay : {&secure, &plain})
    relay->store(doubles::RelayJson::parse(room.dump()));

  Options options;
  // The four cautions every answer carries, as the box must show them.
  const Json limits = Json::array(
          {"「1년 회원권」처럼 기간을 정할 수는 없습니다. 자산은 한 번 보내면 그분 것이고, 우리가 도로 "
           "가져올 수 없습니다. 해마다 끊고 싶으시면 새 자산(예: FANCLUB.2026 → FANCLUB.2027)을 내고 그 "
           "해의 방을 새 자산으로 거는 방법뿐입니다.",
           "자산으로 잠근 방은 「쓰기」만 막습니다. 「읽기」는 누구나 됩니다 — 자산이 없는 분도 이 방의 "
           "글을 전부 볼 수 있습니다. 팬을 모으는 데는 그게 나을 수 있지만, 비밀 이야기는 여기 쓰시면 안 "
           "됩니다.",
           "이 규칙은 우리 앱과 우리 릴레이가 지킵니다. 다른 Nostr 프로그램으로는 자산 없이도 그 방에 글을 "
           "쓸 수 있습니다. 「비밀방」이 아니라 「단골 방」입니다.",
           "방에 붙은 자산 이름은 그 방을 만든 분이 스스로 적은 것입니다. 남이 같은 자산 이름으로 방을 하나 "
           "더 만들 수도 있으니, 보내시기 전에 방 이름을 확인해 주세요."});
  options.script = "const LIMITS = " + limits.dump() + ";\n" + kFanclubProbe;
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_NOSTR_RELAYS=" + secure.url() + "," + plain.url(),
                 "SABLEWICK_EXTRA_CA=" + secure.ca_file().string()};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "wallet"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"fanclub-confirm", "fanclub-sent"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["mounted"], true) << seen.dump();
  EXPECT_EQ(seen["folded"], true) << seen.dump();
  ASSERT_EQ(seen["rows"], true) << seen.dump();
  EXPECT_EQ(seen["say"], "자산 3개 중 1개에 팬 방이 있습니다.") << seen.dump();
  EXPECT_EQ(seen["limits"], "same") << seen.dump();
  EXPECT_EQ(seen["mine"], "내가 낸 자산") << seen.dump();
  EXPECT_EQ(seen["roomNames"], room_name) << seen.dump();
  EXPECT_EQ(seen["quiet"],
            "제가 낸 자산이 아닙니다 — 팬 방은 낸 분이 엽니다. "
            "그래도 여시려면 「이야기 → 방 만들기」에서 이 자산을 고르세요.")
      << seen.dump();
  EXPECT_EQ(
      seen["count"],
      "자산 색인이 꺼져 있어 몇 분이 가졌는지 셀 수 없습니다. 「이 컴퓨터 → 고급 → 자산 전체 색인」을 켜고 "
      "노드를 다시 시작하세요. 이미 다 받아 놓은 컴퓨터라면 처음부터 다시 훑느라 몇 시간 걸립니다 — 밤에 "
      "켜세요.")
      << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["question"],
            "자산 1개, 방 1곳에 갑니다. 올린 글은 되돌릴 수 없고, 자산이 없는 분도 읽을 수 있습니다.")
      << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(seen["sentSay"], "1곳에 보냈습니다.") << seen.dump();
  EXPECT_EQ(seen["went"], Json::array({room_name})) << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  EXPECT_EQ(seen["mineLine"],
            "아직 방이 없습니다. 「방 만들기」를 누르면 「이야기」로 가고, 이 자산이 골라져 있습니다.")
      << seen.dump();
  EXPECT_EQ(seen["maker"], true) << seen.dump();
  EXPECT_EQ(seen["makerName"], "MINE 팬 방") << seen.dump();

  // The relays got one post in the room, as nostr-tools checks it.
  for (const auto* relay : {&secure, &plain}) {
    std::vector<Json> posts;
    for (const auto& e : relay->stored())
      if (e["kind"] == 42) posts.push_back(Json::parse(e.dump()));
    ASSERT_EQ(posts.size(), 1u) << relay->url();
    EXPECT_EQ(posts[0]["content"], "새 음반이 나왔어요 <b>굵게</b>\nhttps://sable.example/album");
    EXPECT_EQ(posts[0]["tags"][0], Json::array({"e", room["id"], "", "root"}));
    EXPECT_TRUE(nostr_oracle::verified(posts[0])) << posts[0].dump();
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The member page's table of the tickets sold with orders: a valid ticket,
// one whose period is over and one whose item name looks like markup, read
// from "tickets.json" as the program keeps it. A use through the bridge shows
// on the table once the page is shown again.
const std::string kTicketTableProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-goto="door"]').click();
    seen.table = await until(() => document.querySelector('.ticket-card .ticket-total')?.offsetParent);
    const rows = () => [...document.querySelectorAll('.ticket-table tbody tr')];
    seen.heads = [...document.querySelectorAll('.ticket-table th')].map((th) => th.textContent);
    seen.rows = rows().map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent));
    seen.off = rows().map((r) => r.classList.contains('is-off'));
    seen.total = text('.ticket-total');
    seen.markup = document.querySelectorAll('.ticket-table img, .ticket-table b').length;
    document.querySelector('.ticket-card').scrollIntoView();
    poke();
    document.title = 'SHOT ticket-table';
    await sleep(2500);
    seen.use = await call('ticket_use', { code: ' k7m2qx9a ', nowUnix: Math.floor(Date.now() / 1000) });
    seen.refused = await call('ticket_use', { code: 'AB23CD45', nowUnix: Math.floor(Date.now() / 1000) });
    document.querySelector('[data-page="home"]').click();
    await sleep(500);
    document.querySelector('[data-goto="door"]').click();
    seen.used = await until(() => rows()[0]?.querySelectorAll('td')[4]?.textContent === '3');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The date number of a day `days` from today in UTC.
std::int64_t utc_date_in(int days) {
  using namespace std::chrono;
  const year_month_day d{floor<std::chrono::days>(system_clock::now()) + std::chrono::days{days}};
  return static_cast<int>(d.year()) * 10'000 + static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
         static_cast<int>(static_cast<unsigned>(d.day()));
}

std::string dotted(std::int64_t ymd) {
  char out[64];
  std::snprintf(out, sizeof out, "%04lld.%02lld.%02lld", static_cast<long long>(ymd / 10'000),
                static_cast<long long>(ymd / 100 % 100), static_cast<long long>(ymd % 100));
  return out;
}

TEST(TicketTableWindow, lists_the_sold_tickets_greys_the_invalid_and_shows_a_use) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const std::int64_t from = utc_date_in(-2), until = utc_date_in(27), over = utc_date_in(-40);
  const std::string markup = "<img src=x onerror=alert(1)><b>권</b>";
  Json tickets = Json::array();
  const auto add = [&](const std::string& code, const std::string& item, std::int64_t first,
                       std::int64_t last, std::int64_t issued, Json visits) {
    tickets.push_back(Json{{"code", code},
                           {"item", item},
                           {"months", 1},
                           {"days", 0},
                           {"order", "Rorder"},
                           {"issued", issued},
                           {"from", first},
                           {"until", last},
                           {"visits", std::move(visits)}});
  };
  add("AB23CD45", "하루권", over, over, 100, Json::array());
  add("Q2W3E4R5", markup, from, until, 200, Json::array({1}));
  add("K7M2QX9A", "한달권", from, until, 300, Json::array({1, 2}));

  Options options;
  options.script = kTicketTableProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "GYM"}}.dump());
    testing_support::write_file(app / "tickets.json", Json{{"tickets", tickets}}.dump(2));
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT ticket-table", 300s)) << session.err();
  std::this_thread::sleep_for(700ms);
  screenshot(session.display(), "ticket-table.png");
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  ASSERT_EQ(seen["table"], true) << seen.dump();
  EXPECT_EQ(seen["heads"], Json::parse(R"(["표 번호", "품목", "언제까지", "남은 날", "들어온 횟수"])"))
      << seen.dump();
  const Json want =
      Json::array({Json::array({"K7M2QX9A", "한달권", dotted(until), "28일", "2"}),
                   Json::array({"Q2W3E4R5", markup, dotted(until), "28일", "1"}),
                   Json::array({"AB23CD45", "하루권", dotted(over), "기간이 지난 표입니다", "0"})});
  EXPECT_EQ(seen["rows"], want) << seen.dump();
  EXPECT_EQ(seen["off"], Json::array({false, false, true})) << seen.dump();
  EXPECT_EQ(seen["total"], "총 3장") << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  ASSERT_EQ(seen["use"]["ok"], true) << seen.dump();
  EXPECT_EQ(seen["use"]["value"]["used_today"], 1) << seen.dump();
  EXPECT_EQ(seen["refused"], Json::parse(R"({"ok": false, "value": "기간이 지난 표입니다"})")) << seen.dump();
  EXPECT_EQ(seen["used"], true) << seen.dump();

  const Json stored = Json::parse(testing_support::read_file(app / "tickets.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "tickets.json");
  EXPECT_EQ(stored["tickets"][2]["visits"].size(), 3u) << stored.dump();
  EXPECT_EQ(stored["tickets"][0]["visits"].size(), 0u) << stored.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The notices page: reached from the shop page's tab, a notice sent on the
// shop's channel, the inbox with another sender's notice whose title is
// markup, and a pubsub message.
const std::string kNoticeProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('#page-shop [data-goto="msg"]').click();
    seen.page = await until(() => document.querySelector('#msg-channel')?.offsetParent && document.querySelector('#msg-channel').options.length > 0);
    seen.channels = [...document.querySelector('#msg-channel').options].map((o) => o.value);
    seen.note = text('.msg-channel-note');
    document.querySelector('#msg-title').value = ' 이번 주 휴무 안내 ';
    document.querySelector('#msg-body').value = '9월 20일 하루 쉽니다';
    document.querySelector('#msg-send').click();
    seen.sent = await until(() => document.querySelector('.msg-sent, .msg-failed'));
    seen.sentText = text('.msg-result');
    seen.emptied = document.querySelector('#msg-title').value === '' && document.querySelector('#msg-body').value === '';
    await shot('notice-sent');

    document.querySelector('[data-msg-tab="inbox"]').click();
    seen.listed = await until(() => document.querySelectorAll('.msg-entry').length >= 2);
    seen.count = text('.msg-count');
    seen.entries = [...document.querySelectorAll('.msg-entry')].map((e) => [
      e.querySelector('.msg-heading').textContent,
      (e.querySelector('.msg-text') ?? e.querySelector('.msg-missing')).textContent,
    ]);
    seen.markup = document.querySelectorAll('.msg-inbox img, .msg-inbox b').length;
    await shot('notice-inbox');

    document.querySelector('[data-msg-tab="pubsub"]').click();
    seen.ready = await until(() => text('.msg-ready') !== '');
    seen.readyText = text('.msg-ready');
    document.querySelector('#msg-ps-topic').value = 'zulto-도매-2026';
    document.querySelector('#msg-ps-text').value = '원두 20kg 다음 주에 가능할까요?';
    document.querySelector('#msg-ps-send').click();
    seen.spoken = await until(() => text('.msg-ps-note') !== '');
    seen.spokenText = text('.msg-ps-note');
    await shot('notice-pubsub');

    // The assets page's button for an asset the wallet owns opens the send tab on its channel.
    document.querySelector('[data-page="assets"]').click();
    seen.button = await until(() => document.querySelector('.asset-notice[data-notice="SHOP"]')?.offsetParent);
    document.querySelector('.asset-notice[data-notice="SHOP"]')?.click();
    seen.reopened = await until(() => document.getElementById('page-msg').classList.contains('on') &&
      document.querySelector('[data-msg-tab="send"]').classList.contains('on'));
    seen.chosen = document.querySelector('#msg-channel').value;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(NoticeWindow, sends_a_notice_reads_the_inbox_as_text_and_publishes_on_pubsub) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string mine = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
  const std::string theirs = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const std::string evil = "<img src=x onerror=alert(1)>";
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  node.rpc("issue", Json::array({"SHOP", 1}));
  node.rpc("standin_mine", {{{"blocks", 1}}});
  node.rpc("standin_message", {{{"channel", "SHOP!"}, {"ipfs_hash", theirs}}});
  node.rpc("standin_requests_clear");

  auto answer = [](int status, std::string body) {
    doubles::IpfsApiDouble::Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  };
  doubles::IpfsApiDouble ipfs(answer(404, "404 page not found"));
  ipfs.script("add", answer(200, R"({"Name":"notice.json","Hash":")" + mine + R"(","Size":"120"})"));
  const Json their_notice = {
      {"zulto_notice", {{"version", 1}, {"title", evil}, {"body", "<b>굵게?</b>"}, {"image", nullptr}}}};
  ipfs.script("/ipfs/" + theirs, answer(200, their_notice.dump()));
  ipfs.script("pubsub/ls", answer(200, R"({"Strings":[]})"));
  ipfs.script("pubsub/pub", answer(200, ""));

  Options options;
  options.script = kNoticeProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(ipfs.port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(ipfs.port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 카페"}, {"asset", "SHOP"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"notice-sent", "notice-inbox", "notice-pubsub"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  ASSERT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["channels"], Json::array({"SHOP"})) << seen.dump();
  EXPECT_EQ(seen["note"], "이 자산을 가진 사람 전원에게 갑니다") << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  const std::string sent = seen["sentText"];
  EXPECT_TRUE(sent.starts_with("보냈습니다트랜잭션 ")) << sent;
  EXPECT_NE(sent.find("되돌릴 수 없습니다. 고칠 것이 있으면 정정 공지를 하나 더 보내야 합니다."),
            std::string::npos)
      << sent;
  EXPECT_EQ(seen["emptied"], true) << seen.dump();

  // The notice went to the daemon as one part, and its hash on the channel as the page named it.
  const auto requests = ipfs.requests();
  const auto bodies = ipfs.bodies();
  const auto add = std::find(requests.begin(), requests.end(), "POST /api/v0/add?pin=true&cid-version=0");
  ASSERT_NE(add, requests.end());
  const std::string form = bodies.at(static_cast<std::size_t>(add - requests.begin()));
  EXPECT_NE(form.find("\"title\": \"이번 주 휴무 안내\""), std::string::npos) << form;
  std::vector<Json> messages;
  for (const Json& r : node.rpc("standin_requests"))
    if (r["method"] == "sendmessage") messages.push_back(r["params"]);
  EXPECT_EQ(messages, (std::vector<Json>{Json::array({"SHOP", mine})}));

  ASSERT_EQ(seen["listed"], true) << seen.dump();
  EXPECT_EQ(seen["count"], "2건") << seen.dump();
  EXPECT_EQ(seen["entries"], Json::array({Json::array({evil, "<b>굵게?</b>"}),
                                          Json::array({"SHOP!", "내용을 불러오지 못했습니다"})}))
      << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();

  ASSERT_EQ(seen["ready"], true) << seen.dump();
  EXPECT_EQ(seen["readyText"], "서버끼리 직접 대화할 수 있습니다. 서버도 수수료도 없습니다.") << seen.dump();
  ASSERT_EQ(seen["spoken"], true) << seen.dump();
  EXPECT_EQ(seen["spokenText"], "보냈습니다. 상대가 켜져 있어야 받습니다.") << seen.dump();
  ASSERT_EQ(seen["button"], true) << seen.dump();
  ASSERT_EQ(seen["reopened"], true) << seen.dump();
  EXPECT_EQ(seen["chosen"], "SHOP") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The reward page, reached from an asset's reward button on the assets page:
// a snapshot is booked, a frozen one is read, a dry run shows what would go
// out, and the real distribution opens the locked wallet for itself alone.
const std::string kRewardProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const type = (sel, value) => { const el = document.querySelector(sel); el.value = value; el.dispatchEvent(new Event('input', { bubbles: true })); };
    const visible = () => document.querySelector('.modal:not([hidden])');
    document.querySelector('[data-page="assets"]').click();
    const rowButton = () => [...document.querySelectorAll('.asset-row[data-asset="ABC"] button')].find((b) => b.textContent === '나눠주기');
    seen.row = await until(() => rowButton());
    rowButton().click();
    seen.page = await until(() => document.querySelector('#page-reward.on .reward-when')?.textContent.includes('번 블록'));
    seen.asset = document.querySelector('#reward-asset').value;
    seen.when = text('.reward-when');
    seen.rows = await until(() => document.querySelectorAll('.reward-row').length === 1);
    document.querySelector('#reward-book').click();
    seen.booked = await until(() => text('.reward-note') !== '');
    seen.note = text('.reward-note');
    seen.twoRows = await until(() => document.querySelectorAll('.reward-row').length === 2);
    const frozen = () => [...document.querySelectorAll('.reward-row')].find((r) => r.textContent.includes('굳었습니다'));
    frozen().querySelector('.reward-look').click();
    seen.list = await until(() => frozen().querySelector('.reward-snapshot')?.textContent.includes('보유자'));
    seen.holders = frozen().querySelector('.reward-snapshot').textContent;
    seen.basis = text('.reward-basis');
    type('#reward-pay', 'rvn');
    type('#reward-amount', '4');
    await shot('reward-cards');
    document.querySelector('#reward-dry').click();
    seen.dry = await until(() => text('.reward-result-head') === '이렇게 나갑니다');
    seen.dryJson = JSON.parse(text('.reward-result pre') || 'null');
    seen.sendOpen = !document.querySelector('#reward-send').disabled;
    document.querySelector('#reward-dry').scrollIntoView({ block: 'start' });
    await shot('reward-dry');
    document.querySelector('#reward-send').click();
    seen.asked = await until(() => visible()?.querySelector('.danger-btn'));
    seen.question = visible().textContent;
    visible().querySelector('.danger-btn').click();
    seen.pass = await until(() => visible()?.querySelector('form input[type="password"]'));
    const form = visible().querySelector('form');
    form.querySelector('input[type="password"]').value = REWARD_PASS;
    form.requestSubmit();
    seen.sent = await until(() => text('.reward-result-head') === '보냈습니다' || text('.reward-result .bad') !== '');
    seen.sentHead = text('.reward-result-head');
    seen.sentError = text('.reward-result .bad');
    seen.sendClosed = document.querySelector('#reward-send').disabled;
    document.querySelector('#reward-send').scrollIntoView({ block: 'start' });
    await shot('reward-sent');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(RewardWindow, books_reads_and_shares_out_from_the_assets_page_locking_the_wallet_after) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string pass = "reward pass";
  standin::Node node(standin::Node::Options{.assetindex = true});
  node.rpc("standin_mine", {{{"blocks", 5}}});
  node.rpc("standin_set", {{{"balance", 1000}, {"assets", {{"ABC", {{"amount", 50}}}}}}});
  const std::string a1 = node.rpc("getnewaddress");
  const std::string a2 = node.rpc("getnewaddress");
  node.rpc("standin_pay", {{{"address", a1}, {"asset", "ABC"}, {"amount", 10}, {"confirmations", 1}}});
  node.rpc("standin_pay", {{{"address", a2}, {"asset", "ABC"}, {"amount", 30}, {"confirmations", 1}}});
  const auto frozen_at = node.rpc("getblockcount").get<std::int64_t>() + 1;
  node.rpc("requestsnapshot", Json::array({"ABC", frozen_at}));
  node.rpc("standin_mine", {{{"blocks", 2}}});
  node.rpc("standin_set", {{{"encrypted", true}, {"passphrase", pass}}});
  const auto tip = node.rpc("getblockcount").get<std::int64_t>();
  node.rpc("standin_requests_clear");

  Options options;
  options.script = "const REWARD_PASS = '" + pass + "';\n" + kRewardProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "ABC"}}.dump());
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"reward-cards", "reward-dry", "reward-sent"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  const auto booking = tip + 10;
  ASSERT_EQ(seen["row"], true) << seen.dump();
  ASSERT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["asset"], "ABC") << seen.dump();
  EXPECT_EQ(seen["when"], "그때 명단이 굳습니다. (" + std::to_string(booking) + "번 블록)") << seen.dump();
  EXPECT_EQ(seen["note"], "예약했습니다. 그 블록이 지나면 명단이 굳습니다.") << seen.dump();
  EXPECT_EQ(seen["twoRows"], true) << seen.dump();
  ASSERT_EQ(seen["list"], true) << seen.dump();
  EXPECT_NE(seen["holders"].get<std::string>().find("보유자 3명"), std::string::npos) << seen.dump();
  EXPECT_EQ(seen["basis"], "ABC · " + std::to_string(frozen_at) + "번 블록 명단으로 나눕니다.") << seen.dump();
  ASSERT_EQ(seen["dry"], true) << seen.dump();
  EXPECT_EQ(seen["dryJson"]["payments"].size(), 3u) << seen.dump();
  EXPECT_EQ(seen["sendOpen"], true) << seen.dump();
  EXPECT_NE(seen["question"].get<std::string>().find("ABC 보유자에게 rvn 4 을 나눠 줍니다. 되돌릴 수 없습니다."),
            std::string::npos)
      << seen.dump();
  ASSERT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(seen["sentHead"], "보냈습니다") << seen.dump();
  EXPECT_EQ(seen["sentError"], "") << seen.dump();
  EXPECT_EQ(seen["sendClosed"], true) << seen.dump();

  // The node calls of the rewards: the booking, the dry run without the
  // wallet, then the real one inside its own unlock, locked again after it.
  std::vector<std::string> wallet_and_rewards;
  Json booked, dry, real, unlock;
  for (const Json& r : node.rpc("standin_requests")) {
    const std::string m = r.value("method", "");
    if (m == "requestsnapshot") booked = r["params"];
    if (m == "walletpassphrase") unlock = r["params"];
    if (m == "distributereward") (r["params"][6] == true ? dry : real) = r["params"];
    if (m == "walletpassphrase" || m == "walletlock" || m == "distributereward") wallet_and_rewards.push_back(m);
  }
  EXPECT_EQ(booked, Json::array({"ABC", booking}));
  EXPECT_EQ(dry, Json::array({"ABC", frozen_at, "RVN", 4, "", nullptr, true}));
  EXPECT_EQ(real, Json::array({"ABC", frozen_at, "RVN", 4, "", nullptr, false}));
  EXPECT_EQ(unlock, Json::array({pass, 60}));
  EXPECT_EQ(wallet_and_rewards,
            (std::vector<std::string>{"distributereward", "walletpassphrase", "distributereward", "walletlock"}));
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
  EXPECT_EQ(node.rpc("getdistributestatus", Json::array({"ABC", frozen_at, "RVN", 4, ""}))["status"], "Complete");

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The booking schedule behind the member page's "예약 일정" button, over a
// bookings file that phone orders left: it lists what holds its time (an
// order address written as markup shown as text), and a cancel goes through
// only after the owner has read the warning.
const std::string kBookingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-goto="door"]').click();
    seen.page = await until(() => document.querySelector('[data-act="panel-bookings"]')?.offsetParent);
    seen.button = text('[data-act="panel-bookings"]');
    document.querySelector('[data-act="panel-bookings"]').click();
    const rows = () => [...document.querySelectorAll('#booking-schedule .booking-row')];
    seen.listed = await until(() => rows().length > 0);
    seen.rows = rows().map((r) => ({ addr: r.dataset.addr, length: r.querySelector('.booking-length').textContent, state: r.querySelector('.booking-state').textContent }));
    seen.images = document.querySelectorAll('#booking-schedule img').length;
    poke();
    document.title = 'SHOT booking-schedule';
    await sleep(2500);
    rows()[0].querySelector('.booking-cancel').click();
    const dialog = () => document.querySelector('.modal:not([hidden]) .modal-panel');
    seen.asked = await until(() => dialog());
    seen.question = dialog().textContent;
    poke();
    document.title = 'SHOT booking-cancel';
    await sleep(2500);
    dialog().querySelector('.danger-btn').click();
    seen.cancelled = await until(() => rows().length === seen.rows.length - 1);
    seen.after = rows().map((r) => r.dataset.addr);
    seen.answer = text('#booking-schedule .booking-answer');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(BookingWindow, lists_the_booked_times_and_cancels_one_after_the_warning) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  standin::Node node;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string evil = "<img src=x onerror=alert(1)>";
  const auto rec = [](const std::string& addr, std::int64_t at, int minutes, const char* state, std::int64_t until) {
    return Json{{"addr", addr}, {"at", at}, {"minutes", minutes}, {"state", state}, {"made", at - 7200}, {"until", until}};
  };
  const Json bookings = Json::array({
      rec("RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", now + 7200, 30, "hold", now + 86'400),
      rec("RBookPaidXq8n2TfV6yJcM5bA7dGeU4sK", now + 3600, 60, "paid", now - 60),
      rec(evil, now + 10'800, 45, "hold", now + 86'400),
      rec("RBookGoneW6H7L1m4wRz7qTbJ2pKv9sYc", now + 3600, 30, "cancelled", now + 86'400),
      rec("RBookLapsedHy6Ga8Ef1UqKd7mJc3XQn5", now + 1800, 30, "hold", now - 10),
  });

  Options options;
  options.script = kBookingProbe;
  options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port())};
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 미용실"}}.dump());
    testing_support::write_file(app / "bookings.json", Json{{"bookings", bookings}}.dump(2));
    node.point_program_here(app);
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"booking-schedule", "booking-cancel"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  EXPECT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["button"], "예약 일정") << seen.dump();
  ASSERT_EQ(seen["listed"], true) << seen.dump();
  // By start; the cancelled booking and the lapsed hold hold nothing and are left out.
  EXPECT_EQ(seen["rows"], Json::parse(R"([
    {"addr": "RBookPaidXq8n2TfV6yJcM5bA7dGeU4sK", "length": "60분", "state": "결제됨"},
    {"addr": "RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", "length": "30분", "state": "고르는 중 — 안 올 수 있음"},
    {"addr": "<img src=x onerror=alert(1)>", "length": "45분", "state": "고르는 중 — 안 올 수 있음"}
  ])")) << seen.dump();
  EXPECT_EQ(seen["images"], 0) << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  const std::string question = seen["question"];
  EXPECT_NE(question.find("이 예약을 취소합니다"), std::string::npos) << question;
  EXPECT_NE(question.find("손님은 이 시간에 오기로 알고 계십니다. 연락하실 방법이 있는지 먼저 확인하세요."),
            std::string::npos)
      << question;
  ASSERT_EQ(seen["cancelled"], true) << seen.dump();
  EXPECT_EQ(seen["after"], Json::array({"RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", evil})) << seen.dump();
  EXPECT_EQ(seen["answer"], "예약을 취소했습니다.") << seen.dump();

  // The paid booking is cancelled in the file and stays there; the rest are as they were.
  const Json stored = Json::parse(testing_support::read_file(app / "bookings.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "bookings.json");
  ASSERT_EQ(stored["bookings"].size(), bookings.size());
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    Json want = bookings[i];
    if (i == 1) want["state"] = "cancelled";
    EXPECT_EQ(stored["bookings"][i], want) << i;
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace

namespace {

// The talk page's own things, in the window: the owner's talk name read from
// the relays and saved, beside the own post at once; automatic translation
// switched on, which asks the translation service about the English post
// only; a deletion request of the own post after the question; and the
// profile page showing the same name.
const std::string kTalkOwnProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const post = (words) => [...document.querySelectorAll('#page-talk .talk-post')].find((p) => p.querySelector('.talk-content')?.textContent === words);
    const author = (words) => post(words)?.querySelector('.talk-author')?.textContent ?? '';
    document.querySelector('[data-page="talk"]').click();
    seen.loaded = await until(() => post('제 빵집 글입니다') && document.querySelector('#page-talk [data-field="talk-name"]').value === '옛 빵집');
    // The names beside posts come from a read of their own, after the posts.
    await until(() => author('Fresh bread is out') === '<b>이웃</b>');
    seen.otherName = author('Fresh bread is out');
    seen.autoOff = document.querySelector('#page-talk [data-field="talk-auto"]').checked;
    const auto = document.querySelector('#page-talk [data-field="talk-auto"]');
    auto.click();
    seen.translated = await until(() => post('Fresh bread is out')?.querySelector('.talk-translation')?.textContent !== '');
    seen.translation = post('Fresh bread is out').querySelector('.talk-translation').textContent;
    seen.koreanTranslation = post('오늘 새 빵 나왔나요?').querySelector('.talk-translation').textContent;
    seen.switchKept = localStorage.getItem('sablewick-talk-auto-translate');

    const name = document.querySelector('#page-talk [data-field="talk-name"]');
    name.value = ' 소나무 빵집 ';
    document.querySelector('#page-talk [data-act="talk-name-save"]').click();
    seen.saved = await until(() => text('#page-talk .talk-name .talk-line') !== '');
    seen.savedLine = text('#page-talk .talk-name .talk-line');
    seen.ownAuthor = author('제 빵집 글입니다');
    await shot('talk-own');

    seen.deleteButtons = document.querySelectorAll('#page-talk [data-act="delete-request"]').length;
    post('제 빵집 글입니다').querySelector('[data-act="delete-request"]').click();
    seen.asked = await until(() => text('.modal:not([hidden]) .modal-title') === '지워 달라고 요청할까요?');
    seen.question = text('.modal:not([hidden]) .modal-text');
    document.querySelector('.modal:not([hidden]) .modal-actions .primary-btn').click();
    seen.deleted = await until(() => post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent !== '' && !post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent.endsWith('…'));
    seen.deleteSay = post('제 빵집 글입니다').querySelector('.talk-delete-line').textContent;
    post('제 빵집 글입니다').scrollIntoView({ block: 'center' });
    await shot('talk-delete-asked');
    seen.markup = document.querySelectorAll('#page-talk b').length;

    // The profile page reads the name just saved back from the relays.
    document.querySelector('[data-page="profile"]').click();
    const field = (name) => document.querySelector(`#page-profile [data-field="${name}"]`)?.value ?? '';
    seen.profile = await until(() => field('talk-name') !== '');
    seen.profileFields = [field('talk-name'), field('talk-about'), field('talk-picture')];
    await shot('talk-profile-page');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST(TalkWindow, names_the_owner_translates_by_itself_and_asks_to_delete_an_own_post) {
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const std::string sk_mine = "0000000000000000000000000000000000000000000000000000000000000003";
  const std::string sk_other = "0000000000000000000000000000000000000000000000000000000000000005";
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const Json tags = Json::array({Json::array({"t", "ravencoin"})});
  Json sign = Json::array();
  auto note = [&](const std::string& sk, const std::string& content, std::int64_t at) {
    sign.push_back({{"sk", sk}, {"kind", 1}, {"created_at", at}, {"tags", tags}, {"content", content}});
  };
  auto profile = [&](const std::string& sk, const std::string& name, const std::string& about) {
    sign.push_back({{"sk", sk},
                    {"kind", 0},
                    {"created_at", now - 3600},
                    {"tags", Json::array()},
                    {"content", Json{{"name", name}, {"about", about}, {"picture", ""}}.dump()}});
  };
  note(sk_other, "Fresh bread is out", now - 400);
  note(sk_other, "오늘 새 빵 나왔나요?", now - 300);
  note(sk_mine, "제 빵집 글입니다", now - 200);
  profile(sk_mine, "옛 빵집", "동네 빵집");
  profile(sk_other, "<b>이웃</b>", "");
  const Json events = oracle::run("nostr_event.mjs", Json{{"sign", sign}})["signed"];
  Json serve = Json::array();
  for (const auto& event : events)
    serve.push_back({{"event", event}});
  doubles::NodeRelay relay(serve);
  doubles::RelayDouble plain_a;
  doubles::RelayDouble plain_b;
  doubles::TranslateDouble translator;
  // Both authorities in one file: the relay's and the translation service's.
  testing_support::TempDir cas;
  const fs::path ca_file = cas.path() / "cas.pem";
  testing_support::write_file(ca_file, testing_support::read_file(relay.ca_file()) +
                                           testing_support::read_file(translator.ca_file()));

  Options options;
  options.script = kTalkOwnProbe;
  options.env = {"LANGUAGE=ko",
                 "LANG=ko_KR.UTF-8",
                 "TZ=UTC",
                 "SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()),
                 "SABLEWICK_NOSTR_RELAYS=" + relay.url() + "," + plain_a.url() + "," + plain_b.url(),
                 "SABLEWICK_TRANSLATE_BASE=" + translator.base_url(),
                 "SABLEWICK_EXTRA_CA=" + ca_file.string()};
  options.prepare = [&](const fs::path& home) {
    const fs::path app = home / "app";
    fs::create_directories(app);
    testing_support::write_file(app / "mode.json", Json{{"mode", "shop"}}.dump());
    testing_support::write_file(app / "talkkey.json",
                                Json{{"sk", sk_mine}, {"from", "random"}, {"path", "random"}}.dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready()) << "could not start Xvfb and the program";
  ASSERT_TRUE(take_shots(session, {"talk-own", "talk-delete-asked", "talk-profile-page"}));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("main");
  ASSERT_TRUE(probe) << session.err();
  const Json& seen = *probe;

  ASSERT_EQ(seen["loaded"], true) << seen.dump();
  EXPECT_EQ(seen["otherName"], "<b>이웃</b>") << seen.dump();
  EXPECT_EQ(seen["autoOff"], false) << seen.dump();
  ASSERT_EQ(seen["translated"], true) << seen.dump();
  EXPECT_EQ(seen["translation"], "[ko] Fresh bread is out") << seen.dump();
  EXPECT_EQ(seen["koreanTranslation"], "") << seen.dump();
  EXPECT_EQ(seen["switchKept"], "1") << seen.dump();
  ASSERT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["savedLine"], "이름을 저장했어요.") << seen.dump();
  EXPECT_EQ(seen["ownAuthor"], "소나무 빵집") << seen.dump();
  EXPECT_EQ(seen["deleteButtons"], 1) << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  EXPECT_EQ(seen["question"], "이미 본 사람의 화면과, 따르지 않는 릴레이에는 남을 수 있습니다.")
      << seen.dump();
  ASSERT_EQ(seen["deleted"], true) << seen.dump();
  EXPECT_EQ(seen["deleteSay"],
            "지워 달라고 요청했습니다. 따르는 릴레이에서는 사라지지만, 이미 본 사람의 화면과 따르지 않는 "
            "릴레이에는 남을 수 있습니다.")
      << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  ASSERT_EQ(seen["profile"], true) << seen.dump();
  EXPECT_EQ(seen["profileFields"], Json::array({"소나무 빵집", "동네 빵집", ""})) << seen.dump();

  // Only the English post went to the translation service, one request at a time.
  const auto asked = translator.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Json::parse(asked[0].body), (Json{{"text", "Fresh bread is out"}, {"to", "ko"}}));
  EXPECT_LE(translator.peak_in_flight(), 1u);

  // What the program signed, as nostr-tools read it at the relay.
  std::vector<Json> published;
  for (const auto& line : relay.logged("EVENT"))
    published.push_back(Json::parse(line.dump()));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]["event"]["kind"], 0);
  EXPECT_EQ(published[0]["event"]["content"], R"({"name":"소나무 빵집","about":"동네 빵집","picture":""})");
  EXPECT_EQ(published[1]["event"]["kind"], 5);
  EXPECT_EQ(published[1]["event"]["tags"], Json::array({Json::array({"e", events[2]["id"]})}));
  EXPECT_EQ(published[1]["event"]["content"], "");
  for (const auto& line : published)
    EXPECT_EQ(line["verified"], true) << line.dump();
  // The profile's content is compact JSON text.
  EXPECT_EQ(published[0]["stringified"], true) << published[0].dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
