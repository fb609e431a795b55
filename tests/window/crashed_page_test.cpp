// A page process that dies under the window.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "window/session.h"

namespace window_testing {
namespace {

using CrashedPageWindow = WindowTest;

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

// Kills the program's page processes once every window with a page has
// loaded it (the hidden companion has none until it is shown): the engine ends
// the whole program when a page process dies while it is still being started,
// which is not what these tests are about.
void kill_page_processes(Session& session) {
  ASSERT_TRUE(session.wait_for("sablewick: main title ", 300s)) << session.err();
  const auto pages = descendants_named(session.program(), "WebKitWebProces");
  ASSERT_FALSE(pages.empty()) << "no page process found";
  for (const pid_t pid : pages)
    ::kill(pid, SIGKILL);
}

// The engine's page process dies under the till (a crash, the memory limit):
// the window loads its page again, and the page answers as before.
TEST_F(CrashedPageWindow, a_window_whose_page_process_died_loads_its_page_again) {
  Options options;
  options.page_deaths_expected = true;
  options.script = main_probe(R"js(  (async () => {
    document.title = 'PROBE ' + JSON.stringify({ answer: await call('today_ymd', { nowUnix: 951782400 }) });
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready());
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
TEST_F(CrashedPageWindow, a_quit_cut_short_by_a_dead_page_comes_back_as_the_quit_dialog) {
  Options options;
  options.page_deaths_expected = true;
  options.script = quitting_probe(R"js(  (async () => {
    const prepared = await call('zibo_prepare_quit');
    document.title = 'PREPARED ' + JSON.stringify(prepared);
  })();
)js");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title PREPARED {\"ok\":true", 300s)) << session.err();
  ASSERT_NO_FATAL_FAILURE(kill_page_processes(session));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

// Arguments of the wrong kind to the save dialog are answered, not thrown out

// A page process that dies before the probe reported ends the wait for the
// report at once, naming the cause, instead of waiting out its limit.
TEST_F(CrashedPageWindow, a_wait_for_a_step_the_dead_page_never_reached_ends_at_once_with_the_cause) {
  Options options;
  options.script = main_probe("  document.title = 'STARTED';\n");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title STARTED", 300s)) << session.err();
  ASSERT_NO_FATAL_FAILURE(kill_page_processes(session));
  const auto start = std::chrono::steady_clock::now();
  Json seen;
  const auto reported = session.report(seen, 300s);
  EXPECT_FALSE(reported);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
  EXPECT_NE(std::string(reported.message()).find("the main page's process died (it crashed)"),
            std::string::npos)
      << reported.message();
}

// A page that loads itself again before the probe reported (the script runs
// on the first load only) ends the wait for the report at once the same way.
TEST_F(CrashedPageWindow, a_wait_for_a_step_a_reloaded_page_never_reaches_ends_at_once_with_the_cause) {
  Options options;
  options.script = main_probe("  document.title = 'STARTED';\n  setTimeout(() => location.reload(), 500);\n");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title STARTED", 300s)) << session.err();
  const auto start = std::chrono::steady_clock::now();
  Json seen;
  const auto reported = session.report(seen, 300s);
  EXPECT_FALSE(reported);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
  EXPECT_NE(std::string(reported.message()).find("the main page loaded itself again"), std::string::npos)
      << reported.message();
}

}  // namespace
}  // namespace window_testing
