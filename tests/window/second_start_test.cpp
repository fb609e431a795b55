// A second start of the real program on the same app folder, in a private X
// server: it leaves the folder to the running program, has that one bring
// its main window up, and ends with 0. The first program's main window hides
// itself, so the test sees the second start bring it back.
#include <string>

#include <gtest/gtest.h>

#include "doubles/tray_watcher_double.h"
#include "host/instance.h"
#include "window/session.h"

namespace window_testing {
namespace {

using SecondStart = WindowTest;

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

TEST_F(SecondStart, brings_the_running_programs_main_window_up_and_exits_0) {
  // Hiding the main window needs a tray the owner can see.
  doubles::TrayWatcher tray;
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.script = kHideThenWatch;
  options.env = {"DBUS_SESSION_BUS_ADDRESS=" + tray.address()};
  Session first(options);
  ASSERT_TRUE(first.ready());
  ASSERT_TRUE(first.wait_for("sablewick: main title HIDDEN", 300s)) << first.err();

  options.display = first.display();
  options.home = first.home();
  Session second(options);
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.wait_exit(120s), 0) << second.err();
  EXPECT_TRUE(second.err().contains(instance::kHandedOver)) << second.err();
  // It opened no window of its own: only the first program's page reports.
  EXPECT_FALSE(second.err().contains("sablewick: main")) << second.err();

  EXPECT_TRUE(first.wait_for("sablewick: main title SHOWN AGAIN", 120s)) << first.err();
}

}  // namespace
}  // namespace window_testing
