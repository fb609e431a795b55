#include "window/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include "common/proc.h"
#include "doubles/tray_watcher_double.h"
#include "support/ipfs.h"
#include "support/standin.h"

extern char** environ;

namespace window_testing {

namespace {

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

}  // namespace

const char* const kBridgeProbe = R"js((function probe() {
  // The page's own bridge module may not have run yet.
  if (typeof window.__SABLEWICK_REPLY__ !== 'function') return setTimeout(probe, 50);
  const pageReply = window.__SABLEWICK_REPLY__;
  const label = window.__SABLEWICK_WINDOW__;
  if (label !== 'main') {
    const own = { mini: 'mini_state', standby: 'standby_state', 'zibo-companion': 'companion_settings' }[label];
    const got = {};
    window.__SABLEWICK_REPLY__ = (id, ok, value) => {
      if (id !== 'refused' && id !== 'own' && id !== 'dialog') return pageReply(id, ok, value);
      // A window's own answer can be longer than a title holds: only whether it came.
      got[id] = { ok, value: id === 'own' && ok ? 'answered' : value };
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
  // Types into a field as the owner would, so the page hears it.
  const type = (selector, value) => {
    const el = document.querySelector(selector);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  // A screen to keep: the test takes its screenshot while the title names it.
  const shot = async (name) => { poke(); document.title = 'SHOT ' + name; await sleep(2500); };
  // Names the step a probe is about to wait on, for the test's output should
  // it never come.
  const step = (name) => { document.title = 'STEP ' + name; };
  // A probe that threw says so, and the test ends at once with the cause.
  const failed = (e) => {
    document.title = ('PROBE FAILED ' + String(e?.message ?? e) + ' ' + String(e?.stack ?? '')).replace(/\s+/g, ' ').slice(0, 400);
  };
)js") + std::string(body) +
         "\n})();";
}

std::string quitting_probe(std::string_view body) {
  return main_probe("  if (window.__SABLEWICK_TEST_PAGE_DEATHS__ > 0) {\n    (async () => {\n" +
                    std::string(kQuitLoop) + "    })();\n    return;\n  }\n" + std::string(body));
}

namespace {

// A debugger's stacks of every thread, cut to what a failed test's output can
// hold: each thread's innermost frame and its frames in this program's own
// sources, threads with the same frames told once with their count.
std::string our_frames(const std::string& stacks) {
  std::vector<std::pair<std::string, int>> threads;  // frames, how many threads
  std::string frames;
  bool in_thread = false;
  int depth = 0;
  const auto close = [&] {
    if (!in_thread) return;
    auto same = std::ranges::find(threads, frames, &std::pair<std::string, int>::first);
    if (same == threads.end()) {
      threads.emplace_back(frames, 1);
    } else {
      ++same->second;
    }
    frames.clear();
  };
  std::size_t from = 0;
  while (from < stacks.size()) {
    auto end = stacks.find('\n', from);
    if (end == std::string::npos) end = stacks.size();
    const std::string_view line(stacks.data() + from, end - from);
    from = end + 1;
    if (line.starts_with("Thread ")) {
      close();
      in_thread = true;
      depth = 0;
      continue;
    }
    if (!in_thread || !line.starts_with('#')) continue;
    const auto at = line.rfind(" at ");
    const bool ours = at != std::string_view::npos && !line.substr(at).starts_with(" at /usr/") &&
                      (line.find("/src/", at) != std::string_view::npos || line.find("/tests/", at) != std::string_view::npos ||
                       line.find("/tools/", at) != std::string_view::npos);
    if (depth++ == 0 || ours) {
      // "#3  0x00000000051e4374 in name (arguments) at file:line": the
      // number, the name and the place; the address and the values go.
      const auto number_end = line.find(' ');
      std::string_view name = line.substr(std::min(line.find_first_not_of(' ', number_end), line.size()));
      if (name.starts_with("0x")) {
        const auto in = name.find(" in ");
        name = in == std::string_view::npos ? std::string_view{} : name.substr(in + 4);
      }
      name = name.substr(0, name.find(" ("));
      std::string kept = std::string(line.substr(0, number_end)) + " " + std::string(name.substr(0, 160));
      if (at != std::string_view::npos) kept += std::string(line.substr(at));
      frames += "    " + kept + "\n";
    }
  }
  close();
  std::string out;
  for (const auto& [f, n] : threads)
    out += (n > 1 ? std::to_string(n) + " threads:\n" : std::string("a thread:\n")) + f;
  return out;
}

}  // namespace

Session::Session(Options options) : options_(std::move(options)) {
  if (!proc::find_in_path("Xvfb")) return;
  if (options_.display.empty()) {
    start_display();
  } else {
    display_ = options_.display;
  }
  if (display_.empty()) return;
  if (options_.compositor && options_.display.empty()) start_compositor();
  if (options_.window_manager && options_.display.empty()) start_window_manager();
  if (options_.prepare) options_.prepare(home());
  const bool own_repo = std::ranges::any_of(options_.env, [](const std::string& e) { return e.starts_with("IPFS_PATH="); });
  if (!options_.fresh_ipfs && !own_repo && ipfs_testing::installed() && !fs::exists(home() / ".ipfs"))
    ipfs_testing::seed_repo(home() / ".ipfs");
  start_program();
}

Session::~Session() {
  // A failed test that left the program running shows what its threads were
  // doing, where a debugger is at hand.
  if (program_ > 0 && ::testing::Test::HasFailure() && ::access("/usr/bin/gdb", X_OK) == 0) {
    proc::Options slow;
    slow.timeout = 120s;
    auto stacks = proc::run({"/usr/bin/gdb", "-p", std::to_string(program_), "-batch", "-nx", "-ex",
                             "thread apply all bt 30"},
                            slow);
    std::fprintf(stderr, "the program was still running; its threads, in our code:\n%s\n",
                 stacks ? our_frames(stacks->out).c_str() : stacks.error().message().c_str());
  }
  stop(program_);
  if (reader_.joinable()) reader_.join();
  stop(compositor_);
  stop(window_manager_);
  stop(xvfb_);
  end_left_node();
}

::testing::AssertionResult Session::ready() const {
  if (program_ > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "could not start Xvfb and the program";
}

std::optional<int> Session::wait_exit(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(program_, &status, WNOHANG) == program_) {
      program_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // The quit dialog says the program refused to end.
    if (err().contains("sablewick: main title QUIT FAILED")) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool Session::wait_for(const std::string& text, std::chrono::seconds limit, bool through_reload) {
  return wait_for_count(text, 1, limit, through_reload);
}

namespace {

// The line the program writes when a window's page process died and it loads
// the page again; the engine's reason follows in brackets.
constexpr std::string_view kMainPageDied = "main 창의 화면이 멈춰(";
// The line it writes when the main page loaded itself again: the test's
// script ran on the first load only.
constexpr std::string_view kMainPageReloaded = "main 창의 화면을 다시 불러왔습니다.";
// The title a main-window probe that threw sets.
constexpr std::string_view kProbeFailed = "sablewick: main title PROBE FAILED";

}  // namespace

bool Session::wait_for_count(const std::string& text, std::size_t count, std::chrono::seconds limit,
                             bool through_reload) {
  const auto seen = [&] {
    std::size_t n = 0;
    for (auto at = err_.find(text); at != std::string::npos; at = err_.find(text, at + text.size()))
      ++n;
    return n >= count;
  };
  const bool watch = !through_reload && !options_.page_deaths_expected;
  const auto died = [&] {
    return err_.find(kProbeFailed) != std::string::npos ||
           (watch && (err_.find(kMainPageDied) != std::string::npos || err_.find(kMainPageReloaded) != std::string::npos));
  };
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return seen() || closed_ || died(); }) && seen();
}

std::string Session::page_death() {
  const std::string all = err();
  const auto at = all.find(kMainPageDied);
  if (at == std::string::npos) {
    if (all.find(kMainPageReloaded) == std::string::npos) return "";
    return "the main page loaded itself again, where the probe does not run again";
  }
  const auto from = at + kMainPageDied.size();
  const int reason = std::atoi(all.c_str() + from);
  // WebKitWebProcessTerminationReason.
  const char* const words[] = {"it crashed", "it went over its memory limit", "the program ended it"};
  return "the main page's process died (" +
         std::string(reason >= 0 && reason <= 2 ? words[reason] : "an unknown reason") +
         ") and the page was loaded again, where the probe does not repeat its steps: " +
         all.substr(at, all.find('\n', at) - at);
}

std::string Session::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

std::optional<Json> Session::probe(const std::string& label) {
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

::testing::AssertionResult Session::report(Json& seen, std::chrono::seconds limit) {
  if (!wait_for("sablewick: main title PROBE {", limit))
    return ::testing::AssertionFailure() << "the probe did not report " << page_death() << "\n" << err();
  auto found = probe("main");
  if (!found) return ::testing::AssertionFailure() << "the probe's report is not JSON\n" << err();
  seen = std::move(*found);
  return ::testing::AssertionSuccess();
}

// A node the program started in this session's own home runs on as a
// daemon when the program ended while starting it: it goes with the test.
void Session::end_left_node() const {
  if (!options_.home.empty()) return;
  // The program starts its node from a copy in its own folder, on whichever
  // data folder it was pointed at (a test's stand-in among them), and the node
  // outlives the program by design: end every process that runs a program
  // from this session's folder, whatever data folder it serves.
  const std::string inside = home_.path().string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = testing_support::read_file(entry.path() / "cmdline");
    const std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (!program.starts_with(inside)) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

void Session::start_display() {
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
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", options_.screen + "x24", "-nolisten", "tcp"}, env,
                &actions);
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

void Session::start_compositor() {
  if (!proc::find_in_path("xcompmgr")) return;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display_);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  compositor_ = spawn({"xcompmgr"}, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // It takes the screen's compositing selection once it runs; the program
  // asks for that selection when it makes its clear window.
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return;
  const Atom selection = XInternAtom(x, "_NET_WM_CM_S0", False);
  for (int i = 0; i < 200 && XGetSelectionOwner(x, selection) == 0; ++i)
    std::this_thread::sleep_for(50ms);
  XCloseDisplay(x);
}

void Session::start_window_manager() {
  if (!proc::find_in_path("openbox")) return;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display_);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  window_manager_ = spawn({"openbox", "--sm-disable"}, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // It names itself on the root window once it manages the screen; windows
  // made before that would never be managed.
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return;
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  for (int i = 0; i < 400; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format,
                                       &count, &after, &data);
    if (data != nullptr) XFree(data);
    if (got == Success && count > 0) break;
    std::this_thread::sleep_for(50ms);
  }
  XCloseDisplay(x);
}

void Session::start_program() {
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
        v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_STATE_HOME=") || v.starts_with("IPFS_PATH=") ||
        v.starts_with("ZULTO_VEZAV_LAUNCHAGENTS="))
      continue;
    if (v.starts_with("ASAN_OPTIONS=")) {
      asan = std::string(v.substr(std::string_view("ASAN_OPTIONS=").size())) + ":";
      continue;
    }
    env.emplace_back(v);
  }
  if (!options_.headless) env.push_back("DISPLAY=" + display_);
  env.push_back("HOME=" + home().string());
  env.push_back("ZULTO_VEZAV_HOME=" + (home() / "app").string());
  env.push_back("SABLEWICK_TEST_SCRIPT=" + options_.script);
  if (!options_.open.empty()) env.push_back("SABLEWICK_TEST_OPEN=" + options_.open);
  // The phone server the program starts listens on loopback only, on a port
  // of its own, so tests running side by side never meet each other's server.
  if (!overridden("SABLEWICK_PHONE_BIND=")) env.emplace_back("SABLEWICK_PHONE_BIND=127.0.0.1");
  if (!overridden("SABLEWICK_PHONE_PORT="))
    env.push_back("SABLEWICK_PHONE_PORT=" + std::to_string(standin::free_port()));
  // The update line asks for the newest release as soon as the window is up:
  // the ask stays on this computer, at a port where nothing answers.
  if (!overridden("SABLEWICK_UPDATE_URL="))
    env.push_back("SABLEWICK_UPDATE_URL=http://127.0.0.1:" + std::to_string(standin::free_port()));
  // The virtual display has no graphics device, so the engine composites
  // through Mesa's software renderer, whose worker threads (one per core)
  // spin while they wait for work: a window kept ten cores busy for a test
  // that needs one. Drawn on the compositor's own thread, and handed to the
  // window without the buffer-sharing renderer (which on a software renderer
  // only adds copies), the same pages cost a twentieth of that.
  if (!overridden("LP_NUM_THREADS=")) env.emplace_back("LP_NUM_THREADS=0");
  if (!overridden("WEBKIT_DISABLE_DMABUF_RENDERER=")) env.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER=1");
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

namespace {

// The program opens and closes windows while a test walks the window tree, so
// a window listed a moment ago can be gone by the time it is asked about.
// Xlib's own handler ends the whole process on that error, which leaves the
// test's threads hanging at exit; here such an error only fails that one
// question (its caller sees the failed reply).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

void WindowTest::SetUp() {
  XSetErrorHandler(ignore_x_error);
  if (!proc::find_in_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
}

::testing::AssertionResult close_main_window(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return ::testing::AssertionFailure() << "cannot open the display " << display;
  const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
  const Atom close = XInternAtom(x, "WM_DELETE_WINDOW", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int asked = 0;
  // With no window manager the program's windows are the root's children.
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
      const bool main = std::string_view(name) == "Sablewick Desktop";
      XFree(name);
      if (!main) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(close);
      event.xclient.data.l[1] = CurrentTime;
      asked += XSendEvent(x, children[i], False, NoEventMask, &event) != 0;
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(x);
  if (asked == 0) return ::testing::AssertionFailure() << "no main window on " << display;
  return ::testing::AssertionSuccess();
}

void quit_through_the_dialog(Session& session) {
  ASSERT_TRUE(close_main_window(session.display()));
  // A page loaded again after its process died still quits when asked.
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s, true)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

void screenshot(const std::string& display, const std::string& name) {
  const fs::path shot = testing_support::binary_dir() / "artifacts" / name;
  fs::create_directories(shot.parent_path());
  auto taken = proc::run({"import", "-display", display, "-window", "root", shot.string()});
  EXPECT_TRUE(taken && taken->exit_code == 0) << name;
}

::testing::AssertionResult take_shots(Session& session, std::initializer_list<const char*> screens,
                                      std::string_view prefix) {
  for (const char* screen : screens) {
    if (!session.wait_for(std::string("sablewick: main title SHOT ") + screen, 300s))
      return ::testing::AssertionFailure() << "no screen " << screen << " " << session.page_death() << "\n"
                                           << session.err();
    std::this_thread::sleep_for(700ms);
    screenshot(session.display(), std::string(prefix) + screen + ".png");
  }
  return ::testing::AssertionSuccess();
}

void start_resident_with_the_companion_shown(Options& options, const doubles::TrayWatcher& tray) {
  options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + tray.address());
  auto prepare = options.prepare;
  options.prepare = [prepare](const fs::path& home) {
    fs::create_directories(home / "app");
    testing_support::write_file(home / "app" / "zibo-companion.json",
                                R"({"resident_start":true,"always_visible":true,"greeting":false})");
    if (prepare) prepare(home);
  };
}

std::vector<std::string> korean_env() {
  return {"LANGUAGE=ko", "LANG=ko_KR.UTF-8"};
}

std::vector<std::string> desk_env(std::initializer_list<std::string> more) {
  std::vector<std::string> env = korean_env();
  env.emplace_back("TZ=UTC");
  env.push_back("SABLEWICK_IPFS_API_PORT=" + std::to_string(standin::free_port()));
  env.push_back("SABLEWICK_IPFS_GATEWAY_PORT=" + std::to_string(standin::free_port()));
  env.insert(env.end(), more);
  return env;
}

fs::path make_app(const fs::path& home, std::string_view mode) {
  const fs::path app = home / "app";
  fs::create_directories(app);
  testing_support::write_file(app / "mode.json", Json{{"mode", std::string(mode)}}.dump());
  return app;
}

fs::path make_app(const fs::path& home, std::string_view mode, const standin::Node& node) {
  const fs::path app = make_app(home, mode);
  node.point_program_here(app);
  return app;
}

void install_node_program(const fs::path& home, std::optional<std::string> script) {
  const fs::path bin = home / ".local" / "bin";
  fs::create_directories(bin);
  if (script)
    testing_support::write_file(bin / "ravend", *script);
  else
    fs::copy_file(standin::program(), bin / "ravend");
  fs::permissions(bin / "ravend", fs::perms::owner_all);
}

}  // namespace window_testing
