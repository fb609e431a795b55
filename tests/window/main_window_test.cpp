// The main window at start: its home page, the bridge and its nonce, the
// companion without a notification area, closing the window, the save dialog's
// arguments and the window fitted to its screen.
#include <filesystem>
#include <ostream>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "doubles/tray_watcher_double.h"
#include "shell/lib.h"
#include "window/session.h"

namespace window_testing {
namespace {

using SaveDialogWindow = WindowTest;
using CompanionWindow = WindowTest;

// One program started with the bridge probe, and what the probe found.
class MainWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(session.report(seen));
  }

  Session session;
  Json seen;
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
  EXPECT_EQ(seen["ok"], true);
  EXPECT_EQ(seen["value"], 20000229);
}

TEST_F(MainWindow, drops_a_call_without_the_window_nonce) {
  EXPECT_EQ(seen["forged"], 0);
}

// A virtual display has no notification area (nor a session bus): the
// program still starts, with the companion window made and kept hidden. A
// hidden companion has no page (nor a page process) until it is shown: once
// the main window has painted and answered, the companion's page, which
// used to load right after that paint, never comes.
TEST_F(MainWindow, starts_without_a_notification_area_and_keeps_the_companion_hidden) {
  ASSERT_TRUE(session.wait_for("sablewick: main painted", 300s)) << session.err();
  EXPECT_FALSE(session.wait_for("sablewick: zibo-companion ", 10s)) << session.err();
  int status = 0;
  EXPECT_EQ(::waitpid(session.program(), &status, WNOHANG), 0) << session.err();
}

// The companion, made hidden at start, is shown: its page is made then, once,
// and answers through the bridge and the gate like any window's.
TEST_F(CompanionWindow, gets_its_page_when_first_shown_and_answers) {
  doubles::TrayWatcher tray;
  ASSERT_EQ(tray.error(), "");
  Options options;
  options.open = "zibo-companion";
  start_resident_with_the_companion_shown(options, tray);
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: zibo-companion title PROBE {", 300s)) << session.err();
  const auto probe = session.probe("zibo-companion");
  ASSERT_TRUE(probe) << session.err();
  EXPECT_EQ((*probe)["visibility"], "visible");
  // Answered through the bridge, and through the companion's own gate.
  EXPECT_EQ((*probe)["refused"], (Json{{"ok", false}, {"value", lib::kCompanionRefusal}}));
  EXPECT_NE((*probe)["own"]["value"], lib::kCompanionRefusal);
  const std::string err = session.err();
  const auto made = err.find("sablewick: zibo-companion view made");
  ASSERT_NE(made, std::string::npos) << err;
  EXPECT_EQ(err.find("sablewick: zibo-companion view made", made + 1), std::string::npos) << "made twice";
}

// Closing the main window asks the page (this probe never answers) and
// leaves the program running.
TEST_F(MainWindow, closing_the_window_asks_the_page_instead_of_quitting) {
  ASSERT_TRUE(close_main_window(session.display()));
  std::this_thread::sleep_for(1500ms);
  int status = 0;
  EXPECT_EQ(::waitpid(session.program(), &status, WNOHANG), 0) << "the program ended on a close";
}

// Arguments of the wrong kind to the save dialog are answered, not thrown out
// of the window's message handler (which would end the program).
TEST_F(SaveDialogWindow, a_save_dialog_asked_with_arguments_of_the_wrong_kind_is_answered) {
  Options options;
  options.script = main_probe(R"js(  (async () => {
    const title = await call('shell:save_dialog', { title: 5 });
    const filters = await call('shell:save_dialog', { filters: 'svg' });
    const after = await call('today_ymd', { nowUnix: 951782400 });
    document.title = 'PROBE ' + JSON.stringify({ title, filters, after });
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json probe;
  ASSERT_TRUE(session.report(probe));
  EXPECT_EQ(probe["title"],
            (Json{{"ok", false},
                  {"value",
                   "invalid args `title` for command `shell:save_dialog`: invalid type: integer `5`, "
                   "expected a string"}}));
  EXPECT_EQ(probe["filters"]["ok"], false);
  EXPECT_EQ(probe["after"], (Json{{"ok", true}, {"value", 20000229}}));
}

// The main window (1120 x 780) fitted to screens of several sizes at start:
// shrunk to the screen less 40 x 90 logical pixels, never below 720 x 480,
// and centred; where it fits it keeps its size and is centred as it is made.
struct FitCase {
  const char* screen;  // physical pixels
  const char* scale;   // GDK_SCALE
  int width, height;   // the page's viewport afterwards, logical pixels
  int x, y;            // the window's place afterwards, logical pixels
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.screen << " at scale " << c.scale;
}

class ScreenFitWindow : public WindowTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ScreenFitWindow, fits_the_main_window_to_its_screen) {
  const FitCase& c = GetParam();
  Options options;
  options.screen = c.screen;
  options.env = {std::string("GDK_SCALE=") + c.scale};
  Session session(options);
  ASSERT_TRUE(session.ready());
  Json probe;
  ASSERT_TRUE(session.report(probe));
  EXPECT_EQ(probe["size"], (Json{c.width, c.height}));
  EXPECT_EQ(probe["at"], (Json{c.x, c.y}));
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitWindow,
                         ::testing::Values(FitCase{"1280x900", "1", 1120, 780, 80, 60},
                                           FitCase{"1024x600", "1", 984, 510, 20, 45},
                                           FitCase{"800x500", "1", 760, 480, 20, 10},
                                           FitCase{"2048x1200", "2", 984, 510, 20, 45}),
                         [](const ::testing::TestParamInfo<FitCase>& param) {
                           return std::string("screen_") + param.param.screen + "_scale_" + param.param.scale;
                         });

}  // namespace
}  // namespace window_testing
