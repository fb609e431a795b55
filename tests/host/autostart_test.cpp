// The program login agent: its property list, the switch, the audit and the
// tidy of the node agent, and the Linux autostart entry that makes it work here.
#include "host/autostart.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host/health.h"
#include "host/platform.h"
#include "host_testing.h"
#include "login_testing.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::write_file;

// Start of the expected property lists, which are compared byte for byte, line breaks and
// indentation included.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

const std::string kBothWhy =
    "자동 시작에 두 개가 올라가 있습니다 — 프로그램과 서버. 프로그램만 있으면 됩니다(켜지면서 서버를 같이 "
    "켭니다). 서버가 따로 뜨면 프로그램을 끝내도 서버가 남습니다.";
const std::string kNodeOnlyWhy = "서버만 자동 시작에 올라가 있습니다. 프로그램을 켜 두는 편이 낫습니다.";

// Path of the running test program, which is what the switch is expected to register as the
// program to start at login.
fs::path self_exe() {
  return fs::read_symlink("/proc/self/exe");
}

// ---------------------------------------------------------------------------
// The property list

TEST(AutostartPlist, a_bundle_is_opened_by_its_folder_and_escaped) {
  // The path is cut back to the bundle folder and handed to open. The arguments keep the plain
  // "&"; it becomes "&amp;" only when plist_text writes them.
  const auto args =
      autostart::program_arguments("/Users/o/Apps/Tea & Cake.app/Contents/MacOS/Sablewick Desktop");
  EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/open", "-a", "/Users/o/Apps/Tea & Cake.app"}));
  EXPECT_EQ(autostart::plist_text("kr.sablewick.desktop", args),
            kHead +
                "<dict>\n"
                "  <key>Label</key>\n"
                "  <string>kr.sablewick.desktop</string>\n"
                "  <key>ProgramArguments</key>\n"
                "  <array>\n"
                "    <string>/usr/bin/open</string>\n"
                "    <string>-a</string>\n"
                "    <string>/Users/o/Apps/Tea &amp; Cake.app</string>\n"
                "  </array>\n"
                "  <key>RunAtLoad</key>\n"
                "  <true/>\n"
                "</dict>\n"
                "</plist>\n");
}

TEST(AutostartPlist, the_executable_runs_itself_outside_a_bundle) {
  // The innermost bundle wins, so a path through Outer.app and Inner.app opens Inner.app. A folder
  // named just ".app" has no extension by the rules of std::filesystem, and "my.apps" has a
  // different one. The root has no parent to go on to, so it must come back unchanged.
  const struct {
    const char* exe;
    std::vector<std::string> args;
  } cases[] = {
      {"/opt/sablewick/bin/sablewick", {"/opt/sablewick/bin/sablewick"}},
      // Only the extension "app" exactly makes a bundle, wherever it sits on the path.
      {"/opt/my.apps/sablewick", {"/opt/my.apps/sablewick"}},
      {"/opt/X.App/sablewick", {"/opt/X.App/sablewick"}},
      {"/opt/.app/sablewick", {"/opt/.app/sablewick"}},
      {"/a/Outer.app/Contents/Inner.app/Contents/MacOS/x",
       {"/usr/bin/open", "-a", "/a/Outer.app/Contents/Inner.app"}},
      {"/opt/sablewick.app", {"/usr/bin/open", "-a", "/opt/sablewick.app"}},
      {"/", {"/"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(autostart::program_arguments(c.exe), c.args) << c.exe;
}

// The ampersand has to be replaced first, or the one in a fresh "&lt;" would be escaped again.
// Text that already looks escaped gets no special treatment: "&amp;" becomes "&amp;amp;".
TEST(AutostartPlist, plain_program_text_escapes_in_order) {
  EXPECT_EQ(autostart::xml_escape("a&<b>&amp;"), "a&amp;&lt;b&gt;&amp;amp;");
  EXPECT_EQ(autostart::plist_text("L", {"/x/<y>"}),
            kHead +
                "<dict>\n  <key>Label</key>\n  <string>L</string>\n  <key>ProgramArguments</key>\n  <array>\n"
                "    <string>/x/&lt;y&gt;</string>\n"
                "  </array>\n  <key>RunAtLoad</key>\n  <true/>\n</dict>\n</plist>\n");
}

// ---------------------------------------------------------------------------
// The switch, the audit and the tidy

class AutostartIntegration : public login_testing::LoginTest {
 protected:
  // Built here from the folder and the label without calling agent_path, so comparing the two
  // really tests agent_path.
  fs::path app_agent() const { return launch_agents() / (autostart::label() + ".plist"); }
  fs::path node_agent() const { return launch_agents() / (health::node_label() + ".plist"); }
  fs::path desktop_entry() const { return config_ / "autostart" / (autostart::label() + ".desktop"); }
};

TEST_F(AutostartIntegration, labels_are_the_build_settings) {
  EXPECT_EQ(autostart::label(), "kr.sablewick.desktop");
  EXPECT_EQ(health::node_label(), "kr.sablewick.ravend");
  EXPECT_EQ(autostart::agent_path(), app_agent());
  EXPECT_EQ(health::node_agent_path(), node_agent());
}

TEST_F(AutostartIntegration, turning_on_writes_the_agent_and_the_desktop_entry_and_off_removes_both) {
  // Turning off what was never on must succeed. The value returned is the state after the call, so
  // it is false both here and after the real removal below.
  auto off = autostart::autostart_set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off) << "no agent and no error when there was nothing to remove";

  auto on = autostart::autostart_set(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(*on);
  EXPECT_TRUE(autostart::autostart_get());
  // The agent file and the desktop entry must name the same executable, this test program, because
  // the fixture's program is not inside a bundle.
  EXPECT_EQ(read_file(app_agent()), autostart::plist_text(autostart::label(), {self_exe().string()}));
  // The session starts this very executable at login; launchd and launchctl play no part.
  EXPECT_EQ(read_file(desktop_entry()), *platform::login_entry_text("Sablewick Desktop", self_exe()));
  // Switching on only writes files; nothing is started or enabled through systemctl.
  EXPECT_TRUE(systemctl_calls().empty());

  off = autostart::autostart_set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_FALSE(autostart::autostart_get());
  EXPECT_FALSE(fs::exists(app_agent()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(AutostartIntegration, a_folder_that_cannot_be_made_is_reported) {
  // A folder cannot be made below a plain file, whatever rights the user has, so this fails for
  // root too.
  write_file(tmp_ / "plain-file", "x");
  EnvGuard agents("ZULTO_VEZAV_LAUNCHAGENTS", (tmp_ / "plain-file" / "agents").string());
  auto on = autostart::autostart_set(true);
  ASSERT_FALSE(on);
  EXPECT_TRUE(on.error().starts_with("로그인 항목 폴더를 만들지 못했습니다: ")) << on.error();
  // The failure must come before the desktop entry is written, or the program would start at login
  // although the call reported an error.
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(AutostartIntegration, audit_answers_which_agents_are_there) {
  const struct {
    // The node agent is reported as "extra" whenever it is present, even without the program
    // agent; just the explanation differs between those two rows.
    bool app, node;
    std::string why;
  } cases[] = {
      {false, false, ""},
      {true, false, ""},
      {false, true, kNodeOnlyWhy},
      {true, true, kBothWhy},
  };
  for (const auto& c : cases) {
    // Clears the files of the previous row, so each combination starts without agents.
    fs::remove_all(launch_agents());
    if (c.app) write_file(app_agent(), "x");
    if (c.node) write_file(node_agent(), "x");
    const Json expected = {{"app", c.app}, {"node", c.node}, {"extra", c.node}, {"why", c.why}};
    EXPECT_EQ(autostart::autostart_audit().dump(), expected.dump()) << c.app << c.node;
  }
}

// The override applies to the program agent alone. The node agent is still looked up, audited and
// removed in the home folder, so tidy must not search the overriding folder.
TEST_F(AutostartIntegration, the_environment_moves_only_the_program_agent) {
  const fs::path other = tmp_ / "other agents";
  EnvGuard agents("ZULTO_VEZAV_LAUNCHAGENTS", other.string());
  EXPECT_EQ(autostart::agent_path(), other / "kr.sablewick.desktop.plist");
  EXPECT_EQ(health::node_agent_path(), node_agent());
  EXPECT_EQ(health::agents_dir(), launch_agents());

  ASSERT_TRUE(autostart::autostart_set(true));
  EXPECT_TRUE(fs::exists(other / "kr.sablewick.desktop.plist"));
  EXPECT_FALSE(fs::exists(app_agent()));

  write_file(node_agent(), "x");
  const Json audit = autostart::autostart_audit();
  EXPECT_EQ(audit["app"], true);
  EXPECT_EQ(audit["node"], true) << "the node agent is looked for in the home folder";
  auto tidy = autostart::autostart_tidy();
  ASSERT_TRUE(tidy);
  EXPECT_EQ((*tidy)["removed"], true);
  EXPECT_FALSE(fs::exists(node_agent()));
  EXPECT_TRUE(fs::exists(other / "kr.sablewick.desktop.plist")) << "tidy leaves the program agent";
}

TEST_F(AutostartIntegration, a_blank_or_unset_override_means_the_home_folder) {
  // Blank text counts as no override; used as a path it would put the agent into an oddly named
  // relative folder.
  for (const char* value : {"", "   ", "\t"}) {
    EnvGuard agents("ZULTO_VEZAV_LAUNCHAGENTS", std::string(value));
    EXPECT_EQ(autostart::agent_path(), app_agent()) << "[" << value << "]";
  }
  // A value that is not valid UTF-8 is ignored in the same way as a blank one.
  EnvGuard invalid("ZULTO_VEZAV_LAUNCHAGENTS", std::string("/tmp/\xff"));
  EXPECT_EQ(autostart::agent_path(), app_agent());
}

// The node agent's file decides whether there is work to do. A unit file alone is not enough, so
// systemctl must not be called even though one is present.
TEST_F(AutostartIntegration, tidy_without_a_node_agent_runs_nothing) {
  write_file(unit_dir() / "kr.sablewick.ravend.service", "left alone");
  auto tidy = autostart::autostart_tidy();
  ASSERT_TRUE(tidy) << tidy.error();
  EXPECT_EQ(tidy->dump(), R"({"removed":false})");
  EXPECT_TRUE(systemctl_calls().empty());
}

TEST_F(AutostartIntegration, tidy_stops_and_removes_the_node_agent_and_its_unit) {
  write_file(node_agent(), "x");
  const fs::path unit = unit_dir() / "kr.sablewick.ravend.service";
  write_file(unit, "[Service]\n");
  auto tidy = autostart::autostart_tidy();
  ASSERT_TRUE(tidy) << tidy.error();
  EXPECT_EQ(*tidy, Json({{"removed", true},
                         {"note", "프로그램 하나만 남았습니다. 프로그램이 켜지면 서버도 같이 켭니다."}}));
  EXPECT_FALSE(fs::exists(node_agent()));
  EXPECT_FALSE(fs::exists(unit));
  // The whole list is compared, so the order is fixed: the unit is stopped and disabled first, and
  // systemd reloads its units afterwards.
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user disable --now kr.sablewick.ravend.service",
                                                         "--user daemon-reload"}));
}

// The fake systemctl fails on each call, yet the agent file must go and the answer must still be
// "removed", so its exit status does not stop the tidy.
TEST_F(AutostartIntegration, tidy_goes_ahead_when_systemctl_fails) {
  fake_systemctl("exit 1\n");
  write_file(node_agent(), "x");
  write_file(unit_dir() / "kr.sablewick.ravend.service", "[Service]\n");
  auto tidy = autostart::autostart_tidy();
  ASSERT_TRUE(tidy) << tidy.error();
  EXPECT_EQ((*tidy)["removed"], true);
  EXPECT_FALSE(fs::exists(node_agent()));
}

// The calls build on each other: the switch is off at first, is turned on, and the later get and
// audit must see that. Tidy finds no node agent and leaves the program agent alone. A value for
// "on" that is not a boolean is an error and is not taken as true.
TEST_F(AutostartIntegration, commands_answer_through_the_table) {
  lib::Table table;
  autostart::register_commands(table);
  EXPECT_EQ(host_testing::dispatch(table, "autostart_get", Json::object()), Json(false));
  EXPECT_EQ(host_testing::dispatch(table, "autostart_set", Json{{"on", true}}), Json(true));
  EXPECT_EQ(host_testing::dispatch(table, "autostart_get", Json::object()), Json(true));
  EXPECT_EQ(host_testing::dispatch(table, "autostart_tidy", Json::object()), Json({{"removed", false}}));
  EXPECT_EQ(host_testing::dispatch(table, "autostart_audit", Json::object())->at("app"), true);
  EXPECT_FALSE(host_testing::dispatch(table, "autostart_set", Json{{"on", "yes"}}));
}

// ---------------------------------------------------------------------------
// The desktop session's autostart entry

TEST(LoginEntry, exec_arguments_survive_the_format_s_quoting) {
  const struct {
    std::string arg;
    // Empty when the argument cannot be written at all: a line break would end the Exec line, and
    // tabs and invalid UTF-8 are refused too. A percent sign is doubled because a single one
    // starts a field code, while spaces and semicolons need only the surrounding quotes.
    std::optional<std::string> written;
  } cases[] = {
      {"/opt/sablewick", R"("/opt/sablewick")"},
      {"/opt/a b", R"("/opt/a b")"},
      // Quote, backtick, dollar and backslash take a backslash, which the
      // string escape then doubles; a literal backslash so becomes four.
      {R"(/o"q)", R"("/o\\"q")"},
      {"/o`q", R"("/o\\`q")"},
      {"/o$HOME", R"("/o\\$HOME")"},
      {R"(/o\q)", R"("/o\\\\q")"},
      {"/o%f", R"("/o%%f")"},
      {"/o;rm -rf ~", R"("/o;rm -rf ~")"},
      {"/o\nExec=evil", std::nullopt},
      {"/o\rx", std::nullopt},
      {"/o\tx", std::nullopt},
      {"/o\xff", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::desktop_exec_arg(c.arg), c.written) << c.arg;
}

TEST(LoginEntry, the_entry_runs_the_executable) {
  EXPECT_EQ(platform::login_entry_text("Sablewick Desktop", "/opt/s w/sablewick"),
            "[Desktop Entry]\nType=Application\nName=Sablewick Desktop\nExec=\"/opt/s w/sablewick\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // If the path cannot be written, no entry text is produced at all, so the caller never gets one
  // with a broken Exec line.
  EXPECT_EQ(platform::login_entry_text("Sablewick Desktop", "/opt/x\n[Desktop Entry]"), std::nullopt);
}

TEST(LoginEntry, the_config_home_is_xdg_when_absolute_else_dot_config) {
  testing_support::TempDir tmp;
  EnvGuard home("HOME", (tmp / "h").string());
  {
    EnvGuard xdg("XDG_CONFIG_HOME", (tmp / "x").string());
    EXPECT_EQ(platform::login_entry_path("L"), tmp.path() / "x" / "autostart" / "L.desktop");
    EXPECT_EQ(platform::user_unit_path("L"), tmp.path() / "x" / "systemd" / "user" / "L.service");
  }
  // No value, a relative path and an empty string all fall back to .config under HOME.
  for (std::optional<std::string> v : {std::optional<std::string>(), std::optional<std::string>("relative/x"),
                                       std::optional<std::string>("")}) {
    EnvGuard xdg("XDG_CONFIG_HOME", v);
    EXPECT_EQ(platform::login_entry_path("L"), tmp.path() / "h" / ".config" / "autostart" / "L.desktop");
  }
}

}  // namespace
