// The real program in real windows: a private X server (Xvfb), the built
// `sablewick` with a fresh app folder, and the embedded pages talking to it
// through the command bridge. The script in SABLEWICK_TEST_SCRIPT runs in
// every window once its page has loaded; the program writes each window's
// title changes to stderr, which is how the pages' findings come back here.
// SABLEWICK_TEST_OPEN names windows to open at start besides the main one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "common/core.h"
#include "support/testing.h"

namespace standin {
class Node;
}

namespace doubles {
class TrayWatcher;
}

namespace window_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The probe a session runs unless told otherwise. In the main window it posts
// calls with no nonce and with a guessed one, then one real call, and reports
// the answer, how many forged calls were answered, and the window's size and
// place. In the other windows it calls a main-window command and the window's
// own, to see the gate hold the window to its own list.
extern const char* const kBridgeProbe;

// A probe for the main window only: `body` runs once the page's bridge is up,
// with `call(cmd, args)` answering {ok, value} through the real bridge,
// `sleep(ms)`, `until(test, tries)` (polls every 200 ms, keeping the idle
// screen away), `text(selector)`, `type(selector, value)` and `shot(name)`
// (names a screen for the test's screenshot), `step(name)` (names the step
// about to be waited on, which the program's output then shows) and
// `failed(error)` (ends every wait of the test at once, naming the error);
// the page's own calls are answered as usual.
std::string main_probe(std::string_view body);

// Waits for the quit dialog and quits through it.
inline constexpr std::string_view kQuitLoop = R"js(    for (;;) {
      const button = document.querySelector('.quit-actions .danger-btn');
      if (button && !button.disabled && button.offsetParent !== null) {
        button.click();
        document.title = 'QUIT CLICKED';
        // A quit the program refused comes back to the dialog: say why, so the
        // test ends at once instead of waiting for an exit that never comes.
        (async () => {
          for (;;) {
            const status = document.querySelector('.quit-status')?.textContent ?? '';
            if (status.startsWith('종료하지 못했어요')) {
              document.title = 'QUIT FAILED ' + status + ' ' + (document.querySelector('.quit-detail')?.textContent ?? '');
              return;
            }
            await sleep(200);
          }
        })();
        return;
      }
      await sleep(100);
    }
)js";

// The end of a probe that has reported: it quits when asked.
inline const std::string kQuitWhenAsked = std::string(kQuitLoop) + "  })();\n";

// A probe that ends by quitting when asked. Should its page process die and
// the page load again, the probe does not repeat its steps (a second send
// would pay twice): it only quits when asked.
std::string quitting_probe(std::string_view body);

struct Options {
  std::string script = kBridgeProbe;
  std::string open;                 // SABLEWICK_TEST_OPEN
  std::string screen = "1280x900";  // Xvfb's screen
  std::vector<std::string> env;     // more variables for the program
  // Files to lay out in the fresh home folder before the program starts.
  std::function<void(const fs::path& home)> prepare;
  // A home folder the caller keeps, so that a second session starts the
  // program again on what the first one left; empty for a fresh one.
  fs::path home;
  // Whether the test itself ends page processes; otherwise a main page that
  // died and was loaded again ends every wait for a step at once (see wait_for).
  bool page_deaths_expected = false;
  // The program makes its IPFS repository itself, as on a computer's first
  // start; otherwise a fresh home gets a ready-made one (the making is slow).
  bool fresh_ipfs = false;
  // The program starts with no display to open windows on, as on a server.
  bool headless = false;
  // The X server of another session to start on, instead of one of its own.
  std::string display;
  // A compositing manager (xcompmgr) on the session's own X server, for the
  // windows whose background is clear.
  bool compositor = false;
  // A window manager (openbox) on the session's own X server, for the tests
  // that look at full screen or always-on-top windows.
  bool window_manager = false;
};

// One X server and one program, for one test.
class Session {
 public:
  explicit Session(Options options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether Xvfb and the program started.
  ::testing::AssertionResult ready() const;

  // Waits for the program to end by itself: its exit status, or nothing in time.
  std::optional<int> wait_exit(std::chrono::seconds limit);
  const std::string& display() const { return display_; }
  pid_t program() const { return program_; }
  const fs::path& home() const { return options_.home.empty() ? home_.path() : options_.home; }

  // Waits until the program's stderr holds `text`; true when it came in time.
  // A main page whose process died and was loaded again, or that loaded
  // itself again, ends the wait at once (unless the options expect deaths, or
  // `through_reload`): its probe does not repeat its steps, so a step it had
  // not reached would never come, and the test would only wait out its limit.
  // page_death() then names the cause.
  bool wait_for(const std::string& text, std::chrono::seconds limit, bool through_reload = false);

  // Waits until the program's stderr holds `text` `count` times, as wait_for.
  bool wait_for_count(const std::string& text, std::size_t count, std::chrono::seconds limit,
                      bool through_reload = false);

  // The main page's death (or its loading itself again) as the program
  // reported it, with the engine's reason in words; empty while the page
  // lives on its first load.
  std::string page_death();

  std::string err();

  // What a window's probe put in its title after "PROBE ", as JSON.
  std::optional<Json> probe(const std::string& label);

  // Waits for the main window's probe to report and reads what it found; a
  // report that never came is the failure, with the program's error output.
  ::testing::AssertionResult report(Json& seen, std::chrono::seconds limit = 300s);

 private:
  void end_left_node() const;
  void start_display();
  void start_compositor();
  void start_window_manager();
  void start_program();

  Options options_;
  testing_support::TempDir home_;
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t compositor_ = -1;
  pid_t window_manager_ = -1;
  pid_t program_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string err_;
  bool closed_ = false;
};

// The window tests' fixture: skipped where Xvfb is not installed.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Asks the main window to close, as its close button would (the display has
// no window manager to draw one).
::testing::AssertionResult close_main_window(const std::string& display);

// Ends the program the way an owner would: closing the window brings up the
// quit dialog, the probe quits through it, and the program ends cleanly.
void quit_through_the_dialog(Session& session);

// Keeps a screenshot of the whole screen as the build artifact `name`.
void screenshot(const std::string& display, const std::string& name);

// Waits for each "SHOT <name>" title the probe sets in turn, lets the page
// paint, and keeps its screenshot as <prefix><name>.png. A title that never
// came is the failure, named with the program's error output.
::testing::AssertionResult take_shots(Session& session, std::initializer_list<const char*> screens,
                                      std::string_view prefix = "");

// The companion stays up only while the main window is not the owner's focus:
// a resident start with the companion always shown and a tray the owner can
// see (a notification host of the test's own) never opens the main window.
void start_resident_with_the_companion_shown(Options& options, const doubles::TrayWatcher& tray);

// The owner's own language, the pages' source.
std::vector<std::string> korean_env();

// The desk as the shop's tests run it: Korean, in UTC, with the file store's
// ports on free ones where nothing answers; `more` comes after.
std::vector<std::string> desk_env(std::initializer_list<std::string> more = {});

// The program's app folder in `home` with the usage mode chosen (and its
// node settings pointing at `node`); answers the folder.
fs::path make_app(const fs::path& home, std::string_view mode);
fs::path make_app(const fs::path& home, std::string_view mode, const standin::Node& node);

// The node program the session's program finds in the owner's programs folder
// (~/.local/bin/ravend): a copy of the stand-in, which, run from the
// session's home, ends with the session; or the given shell script.
void install_node_program(const fs::path& home, std::optional<std::string> script = std::nullopt);

}  // namespace window_testing
