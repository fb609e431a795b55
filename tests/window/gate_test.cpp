// The bridge's defences: the small windows' gate, a framed page of another
// origin, and a page that sends the main window elsewhere.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "doubles/tray_watcher_double.h"
#include "shell/lib.h"
#include "support/testing.h"
#include "window/session.h"

namespace window_testing {
namespace {

using FramedPageWindow = WindowTest;
using GatedWindow = WindowTest;
using NavigationWindow = WindowTest;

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

// The mini window, the standby screen and the companion, each opened with the
// real bridge and gate: a main-window command is refused with the window's
// own sentence, while the window's own command passes the gate.
TEST_F(GatedWindow, each_small_window_is_refused_the_main_windows_commands) {
  doubles::TrayWatcher tray;
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.open = "mini,standby,zibo-companion";
  start_resident_with_the_companion_shown(options, tray);
  Session session(options);
  ASSERT_TRUE(session.ready());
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
// only from the phone server's and the IPFS gateway's loopback addresses, so
// the program is told that this server's free port is its phone port: the
// policy then names it (and the program's own phone server, finding the port
// taken, does not start), while a port the policy does not name would refuse
// the frame and prove nothing.
class FrameServer {
 public:
  FrameServer() {
    try {
      fd_ = testing_support::bind_loopback(&port_, true);
    } catch (const std::runtime_error&) {
      port_ = 0;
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

TEST_F(FramedPageWindow, a_page_of_another_origin_in_a_frame_cannot_run_a_command) {
  FrameServer server;
  ASSERT_NE(server.port(), 0) << "no free loopback port for the framed page";
  std::string script = kFramingProbe;
  script.replace(script.find("FRAME_PORT"), 10, std::to_string(server.port()));
  // The own hide needs a tray the owner can see.
  doubles::TrayWatcher tray;
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.script = script;
  options.env = {"SABLEWICK_PHONE_PORT=" + std::to_string(server.port()),
                 "DBUS_SESSION_BUS_ADDRESS=" + tray.address()};
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json probe;
  ASSERT_TRUE(session.report(probe));

  // The frame really ran, reached the message handler, and was kept out of
  // the top page's bridge function.
  ASSERT_EQ(server.reports(),
            std::vector<std::string>{"handler,guessed,parent:SecurityError,top:SecurityError"});
  EXPECT_EQ(probe["own"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_EQ(probe["afterFrame"], "visible") << "a forged zibo_hide_main ran";
  EXPECT_EQ(probe["hide"], true);
  EXPECT_EQ(probe["afterOwnHide"], "hidden") << "the page's own zibo_hide_main did not show";
}

// A page that sends the main window itself to a web address: the window keeps
// our page (the address opens in the owner's browser instead), and both an
// answer and an event still reach that page. The event is the close request
// closing the window brings, sent once the test has seen the browser asked.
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

TEST_F(NavigationWindow, the_main_window_keeps_its_page_and_sends_a_web_address_to_the_browser) {
  FrameServer server;
  if (server.port() == 0) GTEST_SKIP() << "127.0.0.1 ports 8790 and 8080 are both taken";
  FakeOpener opener;
  std::string script = kAwayProbe;
  script.replace(script.find("FRAME_PORT"), 10, std::to_string(server.port()));
  Options options;
  options.script = script;
  options.env = {opener.path_variable()};
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title AWAY SENT", 300s)) << session.err();

  const std::string away = "http://127.0.0.1:" + std::to_string(server.port()) + "/away.html";
  EXPECT_EQ(opener.opened(60s), away + "\n") << session.err();
  ASSERT_TRUE(close_main_window(session.display()));
  Json probe;
  ASSERT_TRUE(session.report(probe));
  EXPECT_EQ(probe["before"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_EQ(probe["after"], (Json{{"ok", true}, {"value", 20000229}}));
  EXPECT_TRUE(probe["href"].get<std::string>().starts_with("sablewick://app/")) << probe.dump();
  EXPECT_EQ(session.err().find("title AWAY PAGE"), std::string::npos) << "the web page took the window";
}

}  // namespace
}  // namespace window_testing
